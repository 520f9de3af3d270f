// Whether the program installed an application exception handler of its own
// in place of the default printer (ApplicationHandleException, core/CRTimer.h):
// code that must not let an error pass unnoticed hands it over only then.
#pragma once

namespace varnoth {

bool ApplicationHandlerInstalled();

}  // namespace varnoth
