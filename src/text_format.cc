#include "text_format.h"

#include <iomanip>
#include <sstream>

namespace mivo {

std::string Fixed2(double value) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << value;
  return text.str();
}

std::string FileTimeStamp(const struct tm& local) {
  return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
         std::to_string(local.tm_mday) + "-" + std::to_string(local.tm_hour) + "-" +
         std::to_string(local.tm_min) + "-" + std::to_string(local.tm_sec);
}

std::string FileTimeStampNow() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return FileTimeStamp(local);
}

std::string WidthLine(int32_t width) {
  return width == 128 ? "" : "Vector width: " + std::to_string(width) + " bit\n";
}

}  // namespace mivo
