#pragma once

// The text road's parsed form: a strict JSON text (RFC 8259, no byte-order mark, no NUL byte,
// nothing but blanks after the value) held as a flat tree that keeps every object member in text order,
// repeated keys included, with the text positions that errors report. The tree is one vector,
// so neither parsing nor destroying deeply nested input recurses.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "text/json_kind.h"

namespace tavrune::text {

class JsonTextTree {
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    struct Node {
        JsonKind kind = JsonKind::null;
        bool boolean = false;
        std::uint64_t unsigned_value = 0;
        std::int64_t negative_value = 0;
        double float_value = 0;
        std::string text;         // a string's value
        std::string key;          // the member key, when the parent is an object
        std::size_t end = 0;      // bytes read when the value (a container: its closing bracket) ended
        std::size_t key_end = 0;  // bytes read when the member key ended
        std::uint32_t first_child = none;
        std::uint32_t next_sibling = none;
        std::uint32_t child_count = 0;
    };

    class Ref;

    // Parses `text`, which must outlive the tree. A malformed text fails with a message that ends
    // in the position suffix.
    static platform::Result<JsonTextTree> parse(std::string_view text);

    Ref root() const;

    // " at line {} column {}" for the last byte of the first `bytes_read` bytes.
    std::string position_suffix(std::size_t bytes_read) const;

private:
    friend class TreeBuilder;

    std::string_view m_text;
    std::vector<Node> m_nodes;
};

// A node of the tree, as the record reader sees it.
class JsonTextTree::Ref {
public:
    Ref(const JsonTextTree& tree, std::uint32_t index) : m_tree(&tree), m_index(index) {}

    JsonKind kind() const { return node().kind; }
    bool boolean() const { return node().boolean; }
    std::uint64_t unsigned_value() const { return node().unsigned_value; }
    std::int64_t negative_value() const { return node().negative_value; }
    double float_value() const { return node().float_value; }
    const std::string& string_value() const { return node().text; }
    std::size_t size() const { return node().child_count; }

    template <typename Fn>
    platform::Status each_element(Fn&& fn) const {
        for (auto child = node().first_child; child != none; child = m_tree->m_nodes[child].next_sibling) {
            if (auto status = fn(Ref(*m_tree, child)); !status) {
                return status;
            }
        }
        return {};
    }

    template <typename Fn>
    platform::Status each_member(Fn&& fn) const {
        for (auto child = node().first_child; child != none; child = m_tree->m_nodes[child].next_sibling) {
            if (auto status = fn(std::string_view(m_tree->m_nodes[child].key), Ref(*m_tree, child));
                !status) {
                return status;
            }
        }
        return {};
    }

    std::string where() const { return m_tree->position_suffix(node().end); }
    std::string where_key() const { return m_tree->position_suffix(node().key_end); }

private:
    const Node& node() const { return m_tree->m_nodes[m_index]; }

    const JsonTextTree* m_tree;
    std::uint32_t m_index;
};

inline JsonTextTree::Ref JsonTextTree::root() const {
    return Ref(*this, 0);
}

}  // namespace tavrune::text
