// Root reads every file and enters every directory whatever their modes, so a
// test of what an unreadable file does would prove nothing when the tests run
// as root (CI, containers). For as long as an AsAUser lives, this thread sees
// files as their modes say: it lowers the two capabilities that override
// them from its effective set, and raises them again at the end. access(2)
// would give root its permitted set back for the check; the securebit that
// stops that is set for the same time. The one that lets root open a
// terminal another program holds open exclusively is lowered too.
#pragma once

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

class AsAUser {
 public:
  AsAUser() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    saved_bits_ = ::prctl(PR_GET_SECUREBITS);
    if (saved_bits_ < 0 || ::prctl(PR_SET_SECUREBITS, saved_bits_ | SECBIT_NO_SETUID_FIXUP) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~(Bit(CAP_DAC_OVERRIDE) | Bit(CAP_DAC_READ_SEARCH) | Bit(CAP_SYS_ADMIN));
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    if (!lowered_) ::prctl(PR_SET_SECUREBITS, saved_bits_);
  }
  ~AsAUser() {
    if (!lowered_) return;
    ::syscall(SYS_capset, &header_, saved_);
    ::prctl(PR_SET_SECUREBITS, saved_bits_);
  }
  AsAUser(const AsAUser&) = delete;
  AsAUser& operator=(const AsAUser&) = delete;

  // False when modes may still be overridden: root, and the capabilities
  // could not be lowered.
  bool SeesModes() const { return lowered_ || ::geteuid() != 0; }
  // False when an exclusive open of a terminal may still be overridden.
  bool SeesExclusiveOpens() const { return SeesModes(); }

 private:
  static unsigned Bit(int capability) { return 1u << capability; }

  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  int saved_bits_ = 0;
  bool lowered_ = false;
};
