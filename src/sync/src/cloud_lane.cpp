// The cloud lane: the product's cloud service behind the lane's shape.

#include <utility>

#include "tavrel_lib/sync/cloud_round.h"
#include "tavrel_lib/sync/program_lanes.h"
#include "tvl_cloud/client.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_db/database.h"

namespace tavrel_lib::sync {
namespace {

using tvl_sync::LaneResult;

class CloudLane final : public tvl_sync::Lane {
 public:
  explicit CloudLane(std::shared_ptr<const CloudRounds> rounds) : rounds_(std::move(rounds)) {}

  const tvl_sync::LaneTraits& traits() const override { return tvl_sync::lane_traits(tvl_sync::SyncLane::Cloud); }

  LaneResult push(const Db& db, std::string_view source) const override {
    return round(db, CloudDirection::push(), source);
  }
  LaneResult pull(const Db& db, std::string_view source) const override {
    return round(db, CloudDirection::pull(), source);
  }
  LaneResult full(const Db& db, std::string_view source) const override {
    return round(db, CloudDirection::full(), source);
  }
  LaneResult push_one(const Db& db, std::string_view key, std::string_view source) const override {
    return round(db, CloudDirection::push_snippet(std::string(key)), source);
  }
  LaneResult pull_one(const Db& db, std::string_view key, std::string_view source) const override {
    return round(db, CloudDirection::pull_snippet(std::string(key)), source);
  }

  std::expected<bool, std::string> test(const Db& db) const override {
    auto client = tvl_cloud::client_from_config(*db, *rounds_->endpoint());
    if (!client) return std::unexpected(client.error().text());
    auto me = client->me();
    if (me) return true;
    if (me.error().kind == tvl_cloud::CloudError::Kind::Unauthorized) return false;
    return std::unexpected(me.error().text());
  }

 private:
  LaneResult round(const Db& db, const CloudDirection& direction, std::string_view source) const {
    auto report = rounds_->run_cloud_sync(db, direction, source);
    if (!report) return std::unexpected(std::move(report.error()));
    return tvl_sync::LaneRun{.report = std::move(*report)};
  }

  const std::shared_ptr<const CloudRounds> rounds_;
};

}  // namespace

std::shared_ptr<const tvl_sync::Lane> make_cloud_lane(std::shared_ptr<const CloudRounds> rounds) {
  return std::make_shared<CloudLane>(std::move(rounds));
}

}  // namespace tavrel_lib::sync
