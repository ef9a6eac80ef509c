/*
 * Reads a socket table line by line and hands each parsed row to the caller's function, stopping
 * at the first one it accepts.
 */
#include "platform/linux/proc_net.h"

#include <fstream>
#include <sstream>

namespace orlavine::platform {

bool find_proc_net_socket(const std::filesystem::path& table, const std::function<bool(const ProcNetSocket&)>& visit) {
  std::ifstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    std::istringstream fields(line);
    std::string slot, queues, timer, retransmits, timeout;
    ProcNetSocket socket;
    // Queue and timer pairs are joined by colons, so each reads as one word; a line lacking a
    // field is skipped.
    if (!(fields >> slot >> socket.local >> socket.remote >> socket.state >> queues >> timer >> retransmits >>
          socket.uid >> timeout >> socket.inode)) {
      continue;
    }
    if (visit(socket)) return true;
  }
  return false;
}

}  // namespace orlavine::platform
