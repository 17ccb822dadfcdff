/*
 * Compiles a glob pattern into tokens once, then matches labels against those tokens. `compile`
 * turns escapes, classes and wildcards into typed tokens and fails on malformed text. `matches`
 * walks text and tokens together, backtracking only to the last "*".
 */
#include "app/permissions/glob_pattern.h"

namespace tavrune::app {

platform::Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
    GlobPattern glob;
    // The source text is kept for equality and for error messages.
    glob.m_text = std::string(pattern);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const auto c = static_cast<unsigned char>(pattern[i]);
        Token token;
        if (c == '*') {
            token.kind = Token::Kind::any_run;
        } else if (c == '?') {
            token.kind = Token::Kind::any_one;
        } else if (c == '\\') {
            // A backslash needs a following character: "a\*" matches the literal "a*", while a
            // trailing "\" fails.
            if (i + 1 == pattern.size()) {
                return platform::fail("glob pattern `" + glob.m_text + "` ends in an escape");
            }
            token.kind = Token::Kind::literal;
            token.literal = static_cast<unsigned char>(pattern[++i]);
        } else if (c == '[') {
            token.kind = Token::Kind::set;
            std::size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '!') {
                token.negated = true;
                ++j;
            }
            // A "]" right after the opening (or after "!") is a member, not the end.
            const std::size_t first = j;
            // "[]a]" holds "]" and "a". "[a-z]" is a range. In "[a-]" the "-" sits before "]", so
            // "a" and "-" are both single members.
            while (j < pattern.size() && (pattern[j] != ']' || j == first)) {
                const auto low = static_cast<unsigned char>(pattern[j]);
                if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
                    token.ranges.push_back({low, static_cast<unsigned char>(pattern[j + 2])});
                    j += 3;
                } else {
                    token.ranges.push_back({low, low});
                    ++j;
                }
            }
            // Running out of text before a closing "]" means the class was never closed.
            if (j >= pattern.size()) {
                return platform::fail("glob pattern `" + glob.m_text + "` has an unclosed class");
            }
            // `i` moves to the closing "]", and the loop's increment then steps past it.
            i = j;
        } else {
            token.kind = Token::Kind::literal;
            token.literal = c;
        }
        glob.m_tokens.push_back(std::move(token));
    }
    return glob;
}

// `matches` handles "*" itself, so `any_run` never reaches this check. For a class, comparing
// against `negated` inverts membership for "[!...]".
bool GlobPattern::token_matches(const Token& token, unsigned char c) const {
    switch (token.kind) {
        case Token::Kind::literal:
            return c == token.literal;
        case Token::Kind::any_one:
            return true;
        case Token::Kind::set: {
            bool in = false;
            for (const auto& range : token.ranges) {
                in = in || (c >= range.first && c <= range.last);
            }
            return in != token.negated;
        }
        case Token::Kind::any_run:
            return false;
    }
    return false;
}

bool GlobPattern::matches(std::string_view text) const {
    // Greedy matching with one backtrack point: the last "*" seen.
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    // Trace of "a*b" against "axb": "a" matches, "*" records text position 1, and "x" fails
    // against "b". The retry then lets the star take "x", and "b" matches.
    while (t < text.size()) {
        if (p < m_tokens.size() && m_tokens[p].kind == Token::Kind::any_run) {
            star = p++;
            star_text = t;
        } else if (p < m_tokens.size() && token_matches(m_tokens[p], static_cast<unsigned char>(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // The last star takes one more character, and matching resumes with the token after
            // it.
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // Trailing stars match empty text, so "main*" matches "main" and "*" matches "". An empty
    // pattern matches only empty text.
    while (p < m_tokens.size() && m_tokens[p].kind == Token::Kind::any_run) {
        ++p;
    }
    return p == m_tokens.size();
}

}  // namespace tavrune::app
