/*
 * Cuts a batch of texts into runs of consecutive texts of similar byte size, encodes each run with
 * Encoder::encode_texts into its own result slot, and then joins the runs' ids and per-text
 * lengths in run order into one id array with offsets. Runs are encoded one after another on one
 * thread, or in a TBB arena on several. A stop request cancels the parallel run through its task
 * group context. An unrun or failed run turns the whole call into an error.
 */
#include "bpe/encoder/batch_encoding.hpp"

#include <algorithm>
#include <optional>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "bpe/unit_kinds.hpp"
#include "util/parallel.hpp"
#include "util/stop.hpp"

namespace vellum {
namespace {

// Groups of at least this many bytes: small enough to spread a batch over the threads, large
// enough that a group's fixed cost (a task, a buffer) is nothing next to its encoding.
constexpr std::size_t kMinGroupBytes = 64 * 1024;
// Groups per thread, so that uneven texts even out.
constexpr std::size_t kGroupsPerThread = 8;

struct Group {
  std::size_t begin;
  std::size_t end;
};

std::vector<Group> groups_of(std::span<const std::string_view> texts, std::size_t threads) {
  std::size_t total = 0;
  for (const std::string_view text : texts) total += text.size();
  // The +1 keeps the target above the exact share. With 10,000,000 bytes on 4 threads the target
  // is 10,000,000 / 32 + 1 = 312,501 bytes; with 1,000,000 bytes it is 31,251, so the 65,536 floor
  // applies.
  const std::size_t target = std::max(kMinGroupBytes, total / (threads * kGroupsPerThread) + 1);
  std::vector<Group> groups;
  std::size_t begin = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    bytes += texts[i].size() + 1;  // an empty text still costs a call
    if (bytes >= target) {
      groups.push_back(Group{begin, i + 1});
      begin = i + 1;
      bytes = 0;
    }
  }
  // Texts after the last full group form a shorter final group; no texts give no groups.
  if (begin < texts.size()) groups.push_back(Group{begin, texts.size()});
  return groups;
}

struct GroupIds {
  TokenIds ids;
  std::vector<std::int64_t> lengths;
};

}  // namespace

template <class Kind>
Result<BatchIds> encode_batch(const Encoder<Kind>& encoder, std::span<const std::string_view> texts,
                              const PreTokenizer& splitter, std::size_t threads, const std::stop_token& stop) {
  threads = std::max<std::size_t>(threads, 1);
  const std::vector<Group> groups = groups_of(texts, threads);
  // Each task writes only its own slot, so no lock is needed. An empty optional marks a group that
  // a cancelled run never reached.
  std::vector<std::optional<Result<GroupIds>>> results(groups.size());
  auto encode_group = [&](std::size_t index) {
    GroupIds out;
    const Group group = groups[index];
    out.lengths.reserve(group.end - group.begin);
    auto status = encoder.encode_texts(texts.subspan(group.begin, group.end - group.begin), splitter, out.ids,
                                       out.lengths, stop);
    if (!status) {
      results[index].emplace(std::unexpected(std::move(status.error())));
    } else {
      results[index].emplace(std::move(out));
    }
  };
  if (threads == 1 || groups.size() <= 1) {
    for (std::size_t index = 0; index < groups.size(); ++index) {
      encode_group(index);
      // A failed slot comes before the empty ones, so the checks below return its error rather
      // than interrupted.
      if (!*results[index]) break;
    }
  } else {
    tbb::task_group_context context;
    const std::stop_callback cancel(stop, [&context] { context.cancel_group_execution(); });
    // There are never more workers than groups.
    tbb::task_arena arena(static_cast<int>(std::min<std::size_t>(threads, groups.size())));
    arena.execute([&] { tbb::parallel_for(std::size_t{0}, groups.size(), encode_group, context); });
  }
  // A stop is reported even if some group also failed.
  if (auto status = check_stop(stop); !status) return std::unexpected(std::move(status.error()));

  BatchIds batch;
  std::size_t total = 0;
  for (auto& result : results) {
    if (!result) return std::unexpected(Error::interrupted());  // a group the cancelled run skipped
    if (!*result) return std::unexpected(std::move(result->error()));
    total += (*result)->ids.size();
  }
  batch.ids.reserve(total);
  batch.offsets.reserve(texts.size() + 1);
  batch.offsets.push_back(0);
  for (auto& result : results) {
    batch.ids.insert(batch.ids.end(), (*result)->ids.begin(), (*result)->ids.end());
    // Offsets are running sums of the lengths: lengths 3, 0, 2 give offsets 0, 3, 3, 5.
    for (const std::int64_t length : (*result)->lengths) batch.offsets.push_back(batch.offsets.back() + length);
  }
  return batch;
}

template Result<BatchIds> encode_batch(const Encoder<ByteUnit>&, std::span<const std::string_view>,
                                       const PreTokenizer&, std::size_t, const std::stop_token&);
template Result<BatchIds> encode_batch(const Encoder<CharUnit>&, std::span<const std::string_view>,
                                       const PreTokenizer&, std::size_t, const std::stop_token&);

}  // namespace vellum
