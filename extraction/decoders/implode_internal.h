// Methods 106-109 decoder: the parts that tests reach beyond the decoder
// interface.
#pragma once

#include "extraction/decoders/decoder_interface.h"

namespace implode::internal {

// Called right after PrepareDecoder: the member is then decoded by the plain
// path alone (one bit at a time through the decoding tables), without the
// multi-bit lookup loop, so that tests can compare the two paths.
void UseBitWalkOnly(DecoderWorkspace& workspace);

}  // namespace implode::internal
