/*
 * Defines the process-wide settings, started from the invariant defaults.
 */
#include "platform/FormatSettings.h"

namespace varnoth {

TFormatSettings FormatSettings = TFormatSettings::Invariant();

}  // namespace varnoth
