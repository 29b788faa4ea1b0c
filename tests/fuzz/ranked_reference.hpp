// The rule of ranked tokens computed the plain way, as a reference for the encoder: the whole
// piece if it is a token, else the leftmost adjacent pair that forms the token of lowest rank,
// joined one at a time. `ranks` holds every token (every single byte included) with its rank.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bpe/ids.hpp"

namespace vellum::reference {

inline TokenIds ranked_encoding(const std::map<std::string, Idx>& ranks, const std::string& piece) {
  if (auto whole = ranks.find(piece); whole != ranks.end()) return {whole->second};
  std::vector<std::string> parts;
  for (const char c : piece) parts.emplace_back(1, c);
  while (parts.size() > 1) {
    std::size_t best = parts.size();
    Idx best_rank = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const auto found = ranks.find(parts[i] + parts[i + 1]);
      if (found != ranks.end() && (best == parts.size() || found->second < best_rank)) {
        best = i;
        best_rank = found->second;
      }
    }
    if (best == parts.size()) break;
    parts[best] += parts[best + 1];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  TokenIds ids;
  for (const auto& part : parts) ids.push_back(ranks.at(part));
  return ids;
}

}  // namespace vellum::reference
