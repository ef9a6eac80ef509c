// The simulation's disk: what a power cut leaves of the devices' data
// folders, decided from the file calls the program makes, as a file system
// with delayed allocation that does not order unrelated metadata would.
//
// The calls come here because sim_disk.cpp defines the C library's file
// functions in the test program (open, write, fsync, rename, unlink, link,
// mkdir, utimensat, ... and their *at forms on folder descriptors): the
// program's own code, the C++ library's std::filesystem and the sanitizers'
// interceptors all reach them, and they go on to the real ones. Outside a
// SimDisk, or for a path outside its roots, they only pass the call on.
//
// Inside a root, each file's bytes are on disk once an fsync or fdatasync of
// it (or a syncfs of its file system) returned; sync_file_range only starts
// them on their way. A folder's entries (a file made, renamed, linked or
// removed, a folder made) are on disk once an fsync of that folder (or a
// syncfs) returned: an fsync of the file does not make its name last. A
// power cut keeps, of each folder's entries not on disk, those made up to a
// point the draw chooses (everything after it is undone: the old file comes
// back at a name a rename replaced, the temporary file stays at its own, a
// removed file comes back), and leaves each file whose bytes were not on
// disk with them whole, empty, cut short, cut short and padded with zeros,
// or with the bytes it last had on disk, as the draw chooses. File times are
// not taken back: the play chooses them (see time_write).
//
// The play makes the calls of one device's process at a time, and may end
// that process at its n-th call that changes the disk or asks it to flush
// (the call is not made): every such call of that device fails from then on
// (EIO), as nothing of a dead process reaches the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orlavine::sync::testing {

// What one power cut took back.
struct DiskLoss {
  int renames = 0;  // renames undone: the replaced file back at the name
  int unlinks = 0;  // removals undone: the file back
  int files = 0;    // files left empty, cut short, damaged or with older bytes
};

class SimDisk {
 public:
  // One root per device; one SimDisk at a time in the process.
  explicit SimDisk(std::vector<std::filesystem::path> roots);
  ~SimDisk();
  SimDisk(const SimDisk&) = delete;
  SimDisk& operator=(const SimDisk&) = delete;

  // Everything under every root counts as on disk from now on.
  void settle();

  // The process of root `root` ends at its `at`-th counted call from now
  // (1 for the next); 0 counts without ending it.
  void arm(std::size_t root, std::size_t at);
  void disarm();
  bool armed() const;
  // The counted calls since arm().
  std::size_t calls() const;
  // Ends the armed root's process now (the play stopped it elsewhere).
  void kill();
  bool dead() const;
  // The path of the call the process ended at (empty when kill() ended it).
  std::string death_path() const;
  // A new process of the root that died: its calls are made again.
  void revive();
  // Called once when a process ends (outside the disk's lock, on the thread
  // whose call it ended at).
  void on_death(std::function<void()> call);

  // The power goes on root `root`'s device: what was not on disk is taken
  // back as `draw` chooses, or all of it (every entry not on disk undone,
  // every file as it last was on disk). Also ends a process not dead yet.
  enum class Takes { Drawn, Everything };
  DiskLoss cut(std::size_t root, std::uint64_t draw, Takes takes = Takes::Drawn);

  // While one lives on a thread, that thread's file calls pass untouched and
  // uncounted: the play's own (the times it gives files, its looks).
  class Own {
   public:
    Own();
    ~Own();
    Own(const Own&) = delete;
    Own& operator=(const Own&) = delete;
  };
};

}  // namespace orlavine::sync::testing
