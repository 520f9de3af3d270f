/*
 * Turns a NULL Variant into an empty string and passes every other value through.
 */
#include "server/Functions_NoNulls.h"

#include "platform/Types.h"

namespace varnoth {

Variant NoNull_String(const Variant& V) { return VarIsNull(V) ? Variant(String()) : V; }

}  // namespace varnoth
