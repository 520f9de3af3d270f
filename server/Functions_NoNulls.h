// Column values read by the application with NULL taken as the empty string.
#pragma once

#include "platform/Variant.h"

namespace varnoth {

// The empty string when V is NULL, otherwise a copy of V.
Variant NoNull_String(const Variant& V);

}  // namespace varnoth
