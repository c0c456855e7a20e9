// A long update for watching the merge: count new snippets of Pascal-like
// text, 800 to 3,200 bytes each, spread over 20 topic archives.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/archive/lzhuf_sample_text.h"
#include "tests/common/archive_bytes.h"

namespace velm::e2e {

inline constexpr int kMergeTopics = 20;

inline std::string MergePayload(int count) {
  std::vector<testing::SnippetSpec> work;
  for (int i = 1; i <= count; ++i) {
    char member[16], topic[16];
    std::snprintf(member, sizeof member, "%04d.PAS", i);
    std::snprintf(topic, sizeof topic, "TOPIC%02d.VLM", i % kMergeTopics);
    const std::string body = testing::PascalLikeText(800 + (i * 389) % 2400, static_cast<std::uint32_t>(i));
    work.push_back({member, testing::SnippetText(body), topic, "Generated snippet " + std::to_string(i)});
  }
  return testing::ArchiveBytes(work, "UPDATE");
}

}  // namespace velm::e2e
