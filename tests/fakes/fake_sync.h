// The synchronisation side of the fake Orlavine service: a store of items
// keyed by (kind, id), each with the change position (seq) it was last
// stored at. A pull returns the items changed after `since` in seq order, at
// most `limit` of them; a push stores an item that is new or strictly newer
// than the stored one and refuses the rest (ties included) with the stored
// seq. Several data folders in one test can share it, like devices signed in
// to one account. Faults can be scripted.
//
// It is strict, as a service that relies on the protocol may be: a pull or a
// push that does not conform (headers, query, a body that is not compact or
// has keys out of order, an item or payload member missing or of another
// type) is answered 400 and changes nothing, and the reason is kept for the
// test to see. The check runs before the FakeService's scripted replies, so
// a scripted test is held to it too.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_service.h"

namespace orlavine::testing {

class FakeSync {
 public:
  // Answers GET /v1/sync/pull and POST /v1/sync/push on `service` for the
  // bearer tokens in `tokens`; any other token gets 401.
  explicit FakeSync(FakeService& service, std::set<std::string> tokens = {"tok-sync"});

  struct Stored {
    std::int64_t seq = 0;
    std::int64_t updated_at = 0;
    bool deleted = false;
    nlohmann::json payload;  // null for a deletion
  };

  // Stores an item as another device's push would (a new seq); returns the seq.
  std::int64_t put(const std::string& kind, const std::string& id, std::int64_t updated_at, bool deleted,
                   nlohmann::json payload);
  // An item exactly as the store holds it, or none.
  std::optional<Stored> get(const std::string& kind, const std::string& id) const;
  // The newest seq given out (0 before the first change).
  std::int64_t last_seq() const;
  // Why each request refused as not conforming was refused, oldest first.
  std::vector<std::string> refusals() const;

  // ---- Faults -----------------------------------------------------------
  // The `n`th sync request from now (1 is the next one), pull or push,
  // answers `status` with an error body and changes nothing.
  void fail_request(std::size_t n, int status = 500);
  // Pulls answer "next" equal to their "since" with "more" true.
  void set_stuck_next(bool stuck);
  // Push replies hold at most `n` results (the items are still stored).
  void limit_push_results(std::optional<std::size_t> n);
  // The next push is stored, and then its reply is cut off mid-body, as a
  // connection lost on the way back would.
  void drop_next_push_reply();
  // Runs `work` once, when the next push has arrived and before it is
  // answered: what the user does while a push is out. Called with the fake's
  // lock held, so it must not call back into this object.
  void before_next_push(std::function<void()> work);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orlavine::testing
