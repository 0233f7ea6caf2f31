// One virtual modem as the peer of the simulated host's serial port, so a
// program under test talks to a modem on the virtual phone line.
#pragma once

#include "modem/modem.h"
#include "platform/simhost.h"

namespace vorn {

class ModemPeer : public SerialPeer {
 public:
  explicit ModemPeer(VirtualModem& modem) : modem_(modem) {}

  // Opening the port raises DTR; closing it drops DTR, as a cable unplugged would.
  void PortOpened(int64_t now_us) override { modem_.SetDtr(true, now_us); }
  void PortClosed(int64_t now_us) override { modem_.SetDtr(false, now_us); }
  void SetDTR(bool up, int64_t now_us) override { modem_.SetDtr(up, now_us); }
  void Receive(const std::string& bytes, int64_t now_us) override { modem_.FromDte(bytes, now_us); }
  std::string Transmit(int64_t now_us) override { return modem_.ToDte(now_us); }
  // The next thing due anywhere on the line or for this port.
  int64_t NextEventMicros(int64_t now_us) override;

  VirtualModem& Modem() { return modem_; }

 private:
  VirtualModem& modem_;
};

}  // namespace vorn
