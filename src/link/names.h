// File names that come from the far side: reduced to a plain name that can
// only ever mean a file directly inside the receive directory.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// The longest received name kept, in bytes; room is left for the partial's prefix and suffix.
constexpr size_t kMaxReceivedName = 200;

// A plain file name made from what a peer offered: no drive, no directory, no
// "..", no control characters, no leading dots, no trailing dots or blanks; a
// DOS device name (CON, AUX, NUL, COM1...) gets a "_" in front. Empty when
// nothing usable is left: such a file is refused.
std::string PlainReceivedName(const std::string& offered);

// The name a file is received under until it is complete and checked; a kept
// partial keeps it, so the next call can resume it.
std::string PartialName(const std::string& plain);

// The partial's name when something that is not ours holds PartialName: it
// cannot be guessed in advance (salt is unpredictable), so nobody can plant
// anything there first.
std::string SafePartialName(const std::string& plain, uint64_t salt);

}  // namespace vorn
