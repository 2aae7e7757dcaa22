#include "text_format.h"

#include <iomanip>
#include <sstream>

namespace mivo {

std::string Fixed2(double value) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << value;
  return text.str();
}

}  // namespace mivo
