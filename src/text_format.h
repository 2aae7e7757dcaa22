// Numbers as the console and the warnings print them.
#ifndef MIVO_TEXT_FORMAT_H_
#define MIVO_TEXT_FORMAT_H_

#include <string>

namespace mivo {

// Fixed notation with two decimals: "3.14", "-0.50".
std::string Fixed2(double value);

}  // namespace mivo

#endif  // MIVO_TEXT_FORMAT_H_
