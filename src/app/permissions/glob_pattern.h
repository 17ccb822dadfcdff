#pragma once

// A compiled glob pattern over labels: "*" matches any run of characters, "?" any one character,
// "[abc]", "[a-z]" and "[!abc]" one character of (or not of) a class, and "\" takes the next
// character literally. Everything else matches itself.

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrune::app {

class GlobPattern {
public:
    // Fails on an unclosed class or a trailing "\".
    static platform::Result<GlobPattern> compile(std::string_view pattern);

    bool matches(std::string_view text) const;
    const std::string& text() const { return m_text; }

    bool operator==(const GlobPattern& other) const { return m_text == other.m_text; }

private:
    struct Range {
        unsigned char first;
        unsigned char last;
    };
    struct Token {
        enum class Kind { literal, any_one, any_run, set };
        Kind kind = Kind::literal;
        unsigned char literal = 0;
        bool negated = false;
        std::vector<Range> ranges;
    };

    bool token_matches(const Token& token, unsigned char c) const;

    std::string m_text;
    std::vector<Token> m_tokens;
};

}  // namespace tavrune::app
