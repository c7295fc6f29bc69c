// Descriptors a test holds open without close-on-exec, as Asio holds its
// sockets: a listening loopback socket and a file, closed with the object.
// A helper program started meanwhile must not see them; it lists its own
// descriptors with kListOwnDescriptors.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kv::testing {

// A shell that prints its own descriptors, one per line (ls runs as its
// child, so its own directory handle is not among them).
inline const std::vector<std::string> kListOwnDescriptors{"/bin/sh", "-c", "ls /proc/$$/fd; true"};

class InheritableDescriptors {
 public:
  InheritableDescriptors() {
    listening_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = listening_ >= 0 && ::bind(listening_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::listen(listening_, 4) == 0;
    file_ = ::open("/dev/null", O_RDONLY);
    ok_ = ok_ && file_ >= 0;
  }
  ~InheritableDescriptors() {
    if (listening_ >= 0) ::close(listening_);
    if (file_ >= 0) ::close(file_);
  }
  InheritableDescriptors(const InheritableDescriptors&) = delete;
  InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;

  bool ok() const { return ok_; }

 private:
  int listening_ = -1;
  int file_ = -1;
  bool ok_ = false;
};

}  // namespace kv::testing
