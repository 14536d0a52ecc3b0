#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "gnss/xml_parser.h"
#include "platform/export.h"

namespace vrn::comm::vrn_gnss::detail {

// One node of the tag trie: a child per storable character, and the id of
// the name that ends here (kNoXmlTag when none does).
struct TagTrieNode {
  std::array<std::unique_ptr<TagTrieNode>, 64> children;
  std::uint16_t id = vrn::kNoXmlTag;
};

// The element names of the almanac file, as a trie over "0-9 : A-Z a-z _".
// A name with any other character cannot be stored: Find never finds it and
// GetOrAdd hands it a new id on every call.
class SONDREL_API AlmanacXmlTagCache : public vrn::XmlTagDictionary {
 public:
  AlmanacXmlTagCache();
  ~AlmanacXmlTagCache() override;
  AlmanacXmlTagCache(const AlmanacXmlTagCache&) = delete;
  AlmanacXmlTagCache& operator=(const AlmanacXmlTagCache&) = delete;

  std::uint16_t GetOrAdd(std::string_view name) override;
  bool Find(std::string_view name, std::uint16_t& id) const override;

  // The child index of a character, -1 when it cannot be stored.
  static int ChildIndex(char c);

 private:
  std::uint16_t next_ = 0;  // ids handed out so far; skips kNoXmlTag when it wraps
  std::unique_ptr<TagTrieNode> root_;
};

}  // namespace vrn::comm::vrn_gnss::detail
