// Constants of the universal layer.
#pragma once

namespace varnoth {

// The port a universal connection uses when none is given: the provider's own default.
inline constexpr int DefValPort = 0;

}  // namespace varnoth
