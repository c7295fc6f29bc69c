// The program's run on its data folder, as every process on the computer
// can tell it, whatever namespace, container or sandbox it runs in: a random
// id, and an exclusive lock (flock) held on the file runs/<id>.lock of the
// data folder from the run's start for as long as the process lives.
//
// The system drops the lock with the process, however it ends (exit, kill,
// crash); the descriptor is close-on-exec, so no program it starts keeps the
// lock after it. An id is never used twice, so a run that has ended never
// looks alive again (no reuse, unlike a process id). A run has ended when
// nobody holds the lock of its file, or when its file is gone: the file of
// an ended run is removed by the first process that finds the lock free.
// A run file is always a regular file; anything else under its name (a
// FIFO, a folder) is no run's file, and is left where it is.
// A file is put in place already locked (made under another name, locked,
// then renamed), so a file under its final name is free only once its run
// has ended.
#pragma once

#include <filesystem>
#include <string>

#include "store/result.h"

namespace kv {

inline constexpr const char* kProgramRunsFolder = "runs";

// Begins this process's run on the data folder: its id from now on. A
// process that had begun a run before gives that one up (a child made by
// fork begins its own).
Result<std::string> begin_program_run(const std::filesystem::path& data_dir);

// The id of this process's run; empty when none was begun.
std::string program_run_id();

// Whether the run `id` of the data folder has ended (see above). An error
// when it cannot be told (the file cannot be opened or locked for another
// reason): the run may still be going on.
Result<bool> program_run_ended(const std::filesystem::path& data_dir, const std::string& id);

// Removes the files of the data folder's ended runs; the runs still going
// on keep theirs.
void forget_ended_program_runs(const std::filesystem::path& data_dir);

}  // namespace kv
