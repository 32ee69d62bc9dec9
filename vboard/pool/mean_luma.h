// The mean luma of a packed 4:2:2 image (Cb Y0 Cr Y1 a pixel pair, as the
// preview engine writes it): the frame event of the trace and the capture's
// frame records both measure it here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vb {

// Mean of the luma bytes among the first `bytes` (those at odd offsets, so
// bytes / 2 of them: a trailing pair cut short still gives its Y0, and no
// byte at or past `bytes` is read), 0..255; 0 when there is none.
double mean_luma(const std::uint8_t *uyvy, std::size_t bytes);

}  // namespace vb
