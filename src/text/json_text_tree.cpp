#include "text/json_text_tree.h"

#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

namespace tavrune::text {

namespace {

// Hands the text to the parser one byte at a time and counts the bytes it has taken, so every
// parser event knows how far into the text it happened.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* position, std::size_t* bytes_read)
        : m_position(position), m_bytes_read(bytes_read) {}

    reference operator*() const { return *m_position; }
    CountingIterator& operator++() {
        ++m_position;
        ++*m_bytes_read;
        return *this;
    }
    CountingIterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return m_position == other.m_position; }

private:
    const char* m_position = nullptr;
    std::size_t* m_bytes_read = nullptr;
};

// The parser's own message without its exception tag and its position, which we add ourselves.
std::string bare_parser_message(const std::string& what) {
    std::string_view text(what);
    if (text.starts_with('[')) {
        if (const auto close = text.find("] "); close != std::string_view::npos) {
            text.remove_prefix(close + 2);
        }
    }
    if (text.starts_with("parse error")) {
        if (const auto colon = text.find(": "); colon != std::string_view::npos) {
            text.remove_prefix(colon + 2);
        }
    }
    return std::string(text);
}

}  // namespace

// Receives the parser's events and appends one node per value.
class TreeBuilder {
public:
    using json = nlohmann::json;

    explicit TreeBuilder(JsonTextTree& tree) : m_tree(tree) {}

    std::size_t bytes_read = 0;
    std::string error;

    bool null() {
        add(JsonKind::null);
        return true;
    }
    bool boolean(bool value) {
        add(JsonKind::boolean).boolean = value;
        return true;
    }
    bool number_integer(json::number_integer_t value) {
        // The parser reports non-negative integers as unsigned; only negative ones come here.
        if (value >= 0) {
            add_number(JsonKind::unsigned_integer).unsigned_value = static_cast<std::uint64_t>(value);
        } else {
            add_number(JsonKind::negative_integer).negative_value = value;
        }
        return true;
    }
    bool number_unsigned(json::number_unsigned_t value) {
        add_number(JsonKind::unsigned_integer).unsigned_value = value;
        return true;
    }
    bool number_float(json::number_float_t value, const json::string_t& /*text*/) {
        add_number(JsonKind::floating).float_value = value;
        return true;
    }
    bool string(json::string_t& value) {
        add(JsonKind::string).text = std::move(value);
        return true;
    }
    bool binary(json::binary_t& /*value*/) {
        add(JsonKind::other);
        return true;
    }
    bool start_object(std::size_t /*size*/) { return open(JsonKind::object); }
    bool key(json::string_t& value) {
        m_pending_key = std::move(value);
        m_pending_key_end = bytes_read;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(JsonKind::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const json::exception& failure) {
        error = bare_parser_message(failure.what()) + m_tree.position_suffix(bytes_read);
        return false;
    }

private:
    struct OpenContainer {
        std::uint32_t index;
        std::uint32_t last_child;
    };

    JsonTextTree::Node& add(JsonKind kind) {
        const auto index = static_cast<std::uint32_t>(m_tree.m_nodes.size());
        JsonTextTree::Node node;
        node.kind = kind;
        node.end = bytes_read;
        if (!m_open.empty()) {
            auto& parent = m_open.back();
            auto& parent_node = m_tree.m_nodes[parent.index];
            if (parent_node.kind == JsonKind::object) {
                node.key = std::move(m_pending_key);
                node.key_end = m_pending_key_end;
            }
            if (parent.last_child == JsonTextTree::none) {
                parent_node.first_child = index;
            } else {
                m_tree.m_nodes[parent.last_child].next_sibling = index;
            }
            parent.last_child = index;
            ++parent_node.child_count;
        }
        m_tree.m_nodes.push_back(std::move(node));
        return m_tree.m_nodes.back();
    }

    // The parser knows a number has ended only once it has read the byte after it; the number's
    // position is its own last byte.
    JsonTextTree::Node& add_number(JsonKind kind) {
        auto& node = add(kind);
        const auto text = m_tree.m_text;
        if (node.end > 0 && node.end <= text.size() &&
            std::string_view("0123456789.eE+-").find(text[node.end - 1]) == std::string_view::npos) {
            --node.end;
        }
        return node;
    }

    bool open(JsonKind kind) {
        add(kind);
        m_open.push_back({static_cast<std::uint32_t>(m_tree.m_nodes.size() - 1), JsonTextTree::none});
        return true;
    }

    bool close() {
        m_tree.m_nodes[m_open.back().index].end = bytes_read;
        m_open.pop_back();
        return true;
    }

    JsonTextTree& m_tree;
    std::vector<OpenContainer> m_open;
    std::string m_pending_key;
    std::size_t m_pending_key_end = 0;
};

platform::Result<JsonTextTree> JsonTextTree::parse(std::string_view text) {
    JsonTextTree tree;
    tree.m_text = text;
    // The parser would skip a byte-order mark; the text road does not accept one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return platform::fail("expected value" + tree.position_suffix(1));
    }
    // The parser takes a NUL for the end of the text, which would pass whatever follows it. No
    // well-formed text holds one: outside strings it is no blank, inside it must be escaped.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return platform::fail("unexpected NUL byte" + tree.position_suffix(nul + 1));
    }
    TreeBuilder builder(tree);
    const CountingIterator first(text.data(), &builder.bytes_read);
    std::size_t unused = 0;
    const CountingIterator last(text.data() + text.size(), &unused);
    const bool parsed = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                                  /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed) {
        return platform::fail(builder.error.empty()
                                  ? "invalid JSON" + tree.position_suffix(builder.bytes_read)
                                  : std::move(builder.error));
    }
    return tree;
}

std::string JsonTextTree::position_suffix(std::size_t bytes_read) const {
    std::size_t line = 1;
    std::size_t column = 0;
    const std::size_t end = bytes_read < m_text.size() ? bytes_read : m_text.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (m_text[i] == '\n' && i + 1 < end) {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace tavrune::text
