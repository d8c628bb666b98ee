// SPDX-License-Identifier: Apache-2.0
// Doorbell: a descriptor that a Poller can watch and any thread can make
// readable, to wake a thread out of its wait.
#ifndef OXA_FOUNDATION_DOORBELL_H_
#define OXA_FOUNDATION_DOORBELL_H_

class Doorbell {
 public:
  // Ends the process (exit code 4, with a line on stderr) when no pipe can
  // be had: without one, a waiting thread could not be woken.
  Doorbell();
  ~Doorbell();
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // The end to watch; readable from Ring until Clear. Kept from programs the
  // agent starts.
  int Fd() const { return read_fd_; }
  // Thread-safe and cheap when already rung.
  void Ring();
  void Clear();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

#endif  // OXA_FOUNDATION_DOORBELL_H_
