#include "extraction/decoders/history_window.h"

#include <cstring>

void FillHistory(HistoryWindow& window, std::uint8_t value) {
  std::memset(window.Bytes, value, kHistorySize);
}

std::uint32_t CopyMatch(const HistoryWindow& window, std::uint8_t* output, std::uint32_t produced,
                        std::uint32_t distance, std::uint32_t length) {
  std::uint8_t* write = output + produced;
  if (distance > produced) {
    // The source starts k bytes before the end of the window.
    const std::uint32_t k = distance - produced;
    const std::uint32_t fromWindow = k < length ? k : length;
    std::memcpy(write, window.Bytes + (kHistorySize - k), fromWindow);
    write += fromWindow;
    length -= fromWindow;
    if (length == 0) return produced + fromWindow;
    // The rest starts at the first byte of the output and may overlap.
    const std::uint8_t* source = output;
    if (length <= static_cast<std::uint32_t>(write - source)) {
      std::memcpy(write, source, length);
    } else {
      for (std::uint32_t i = 0; i < length; ++i) write[i] = source[i];
    }
    return static_cast<std::uint32_t>(write - output) + length;
  }
  const std::uint8_t* source = write - distance;
  if (distance >= length) {
    std::memcpy(write, source, length);
  } else {
    for (std::uint32_t i = 0; i < length; ++i) write[i] = source[i];
  }
  return produced + length;
}

void UpdateHistory(HistoryWindow& window, const std::uint8_t* output, std::uint32_t produced) {
  if (produced == 0) return;  // the output may then be any pointer, even null
  if (produced >= kHistorySize) {
    std::memcpy(window.Bytes, output + (produced - kHistorySize), kHistorySize);
    return;
  }
  std::memmove(window.Bytes, window.Bytes + produced, kHistorySize - produced);
  std::memcpy(window.Bytes + (kHistorySize - produced), output, produced);
}
