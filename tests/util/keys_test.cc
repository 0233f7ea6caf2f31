/*
 * Checks how ReadOneKey joins the two codes of an extended key into one value, with keys queued on
 * a simulated host.
 */
#include "util/keys.h"

#include <gtest/gtest.h>

#include "platform/simhost.h"

namespace vorn {
namespace {

TEST(ReadOneKeyTest, AnExtendedKeyIsTakenWholeAndNeverReadsAsItsScanCode) {
  SimHost sim;
  SetHost(&sim);
  // Six codes make four keys, as each prefix joins the code behind it.
  sim.AddKeys(0, {kKeyExtended, kKeyEscape, kKeyExtended, kScanF1, kKeyEscape, 'x'});
  sim.clock->WaitUntil(1);
  EXPECT_EQ(ReadOneKey(), kExtendedBase + kKeyEscape);  // Alt-], not ESC
  EXPECT_EQ(ReadOneKey(), kKeyF1);
  EXPECT_EQ(ReadOneKey(), kKeyEscape);
  EXPECT_EQ(ReadOneKey(), 'x');
  EXPECT_EQ(ReadOneKey(), -1);
}

}  // namespace
}  // namespace vorn
