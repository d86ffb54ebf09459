// The cloud lane: the product's cloud service behind the lane's shape.

#include <utility>

#include "tavrel_lib/sync/cloud_round.h"
#include "tavrel_lib/sync/program_lanes.h"
#include "tvl_cloud/client.h"
#include "tvl_cloud/endpoint.h"

namespace tavrel_lib::sync {
namespace {

using tvl_sync::LaneResult;

class CloudLane final : public tvl_sync::Lane {
 public:
  explicit CloudLane(std::shared_ptr<const CloudRounds> rounds) : rounds_(std::move(rounds)) {}

  using SyncStore = tvl_sync::SyncStore;

  const tvl_sync::LaneTraits& traits() const override { return tvl_sync::lane_traits(tvl_sync::SyncLane::Cloud); }

  LaneResult push(const SyncStore& store, std::string_view source) const override {
    return round(store, CloudDirection::push(), source);
  }
  LaneResult pull(const SyncStore& store, std::string_view source) const override {
    return round(store, CloudDirection::pull(), source);
  }
  LaneResult full(const SyncStore& store, std::string_view source) const override {
    return round(store, CloudDirection::full(), source);
  }
  LaneResult push_one(const SyncStore& store, std::string_view key,
                      std::string_view source) const override {
    return round(store, CloudDirection::push_snippet(std::string(key)), source);
  }
  LaneResult pull_one(const SyncStore& store, std::string_view key,
                      std::string_view source) const override {
    return round(store, CloudDirection::pull_snippet(std::string(key)), source);
  }

  std::expected<bool, std::string> test(const SyncStore& store) const override {
    auto client = tvl_cloud::client_from_config(store.settings(), *rounds_->endpoint());
    if (!client) return std::unexpected(client.error().text());
    auto me = client->me();
    if (me) return true;
    if (me.error().kind == tvl_cloud::CloudError::Kind::Unauthorized) return false;
    return std::unexpected(me.error().text());
  }

 private:
  LaneResult round(const SyncStore& store, const CloudDirection& direction,
                   std::string_view source) const {
    auto report = rounds_->run_cloud_sync(store, direction, source);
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
