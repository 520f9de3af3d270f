// Whether this CPU has the AES and SHA-1 instructions, checked once per
// process, and the choice a cipher or hash makes between them and its
// portable code.
#pragma once

#include "platform/Types.h"

namespace varnoth {

// Fastest: the CPU's instructions where it has them, else the portable code.
// Portable: the portable code on any CPU, so that the two can be compared.
enum class TCryptoCode : Byte { Fastest, Portable };

// AES-NI with SSE4.1 (AES encryption and decryption rounds).
bool CpuHasAesInstructions();
// The SHA extensions with SSE4.1 (SHA-1 rounds and message schedule).
bool CpuHasShaInstructions();

}  // namespace varnoth
