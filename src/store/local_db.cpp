#include "store/local_db.h"

namespace kv {

LocalDb::Inner::Inner(sql::Connection c, std::filesystem::path p, std::filesystem::path d, ReadSide r)
    : conn(std::move(c)),
      db_path(std::move(p)),
      data_dir(std::move(d)),
      readers(std::move(r.till), std::move(r.reports)) {
  if (!readers.empty() && r.checkpoints.handle())
    checkpointer = std::make_unique<WalCheckpointer>(conn, std::move(r.checkpoints), mutex, readers, r.wal);
}

LocalDb::LocalDb(sql::Connection conn, std::filesystem::path db_path, std::filesystem::path data_dir,
                 ReadSide read_side)
    : inner_(std::make_shared<Inner>(std::move(conn), std::move(db_path), std::move(data_dir),
                                     std::move(read_side))) {}

bool LocalDb::close(std::chrono::milliseconds within) const {
  if (!inner_) return true;
  Inner& in = *inner_;
  const auto deadline = ReadPools::Clock::now() + within;
  // No new use from here on; a body waiting for the store lock answers the
  // error once it gets it.
  in.closed = true;
  in.readers.shut();
  if (in.checkpointer) in.checkpointer->stop();
  if (!in.readers.wait_idle(deadline)) return false;
  if (!in.mutex.claim_until(deadline)) return false;
  std::unique_lock lock(in.mutex, std::adopt_lock);
  // The writer is idle and no read is out: nothing uses a connection now.
  if (in.checkpointer) in.checkpointer->close();
  in.readers.close_all();
  in.conn = sql::Connection();  // the last one: copies the log and removes it
  return true;
}

}  // namespace kv
