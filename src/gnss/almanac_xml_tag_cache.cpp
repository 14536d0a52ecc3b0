/*
 * Maps element names to 16-bit ids through a trie with one node per character. Find succeeds only
 * where the walk ends on a node that carries an id, so a mere prefix of a stored name is not
 * found. GetOrAdd asks Find first and builds the missing branch only for a new, storable name.
 */
#include "gnss/almanac_xml_tag_cache.h"

#include <vector>

namespace vrn::comm::vrn_gnss::detail {

AlmanacXmlTagCache::AlmanacXmlTagCache() : root_(std::make_unique<TagTrieNode>()) {}

// Freed from a list, not by recursion: a long name must not cost a deep stack.
AlmanacXmlTagCache::~AlmanacXmlTagCache() {
  std::vector<std::unique_ptr<TagTrieNode>> pending;
  pending.push_back(std::move(root_));
  while (!pending.empty()) {
    std::unique_ptr<TagTrieNode> node = std::move(pending.back());
    pending.pop_back();
    // The children leave the node before it is destroyed, so its destructor finds none to recurse
    // into.
    for (std::unique_ptr<TagTrieNode>& child : node->children)
      if (child) pending.push_back(std::move(child));
  }
}

// The ranges fill the 64 slots without a gap: digits 0 to 9, ':' 10, 'A' to 'Z' 11 to 36, 'a' to
// 'z' 37 to 62, '_' 63.
int AlmanacXmlTagCache::ChildIndex(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= '0' && u <= '9') return u - '0';
  if (u == ':') return 10;
  if (u >= 'A' && u <= 'Z') return 11 + (u - 'A');
  if (u >= 'a' && u <= 'z') return 37 + (u - 'a');
  if (u == '_') return 63;
  return -1;
}

bool AlmanacXmlTagCache::Find(std::string_view name, std::uint16_t& id) const {
  const TagTrieNode* node = root_.get();
  for (const char c : name) {
    const int index = ChildIndex(c);
    if (index < 0) return false;
    node = node->children[static_cast<std::size_t>(index)].get();
    if (node == nullptr) return false;
  }
  if (node->id == vrn::kNoXmlTag) return false;
  id = node->id;
  return true;
}

std::uint16_t AlmanacXmlTagCache::GetOrAdd(std::string_view name) {
  std::uint16_t id = vrn::kNoXmlTag;
  if (Find(name, id)) return id;
  id = next_;
  next_ = static_cast<std::uint16_t>(next_ + 1);
  // Find reads kNoXmlTag as a node without a name, so the counter goes on from 0 instead.
  if (next_ == vrn::kNoXmlTag) next_ = 0;
  // An unstorable character is found before anything is created, so such a
  // name leaves no half-built branch behind.
  for (const char c : name)
    if (ChildIndex(c) < 0) return id;
  TagTrieNode* node = root_.get();
  for (const char c : name) {
    std::unique_ptr<TagTrieNode>& child = node->children[static_cast<std::size_t>(ChildIndex(c))];
    if (!child) child = std::make_unique<TagTrieNode>();
    node = child.get();
  }
  node->id = id;
  return id;
}

}  // namespace vrn::comm::vrn_gnss::detail
