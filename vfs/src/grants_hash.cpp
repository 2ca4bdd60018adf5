/*
 * Computes a SHA-256 fingerprint of a set of grants. Each grant is turned into a compact JSON
 * text, the texts are sorted and joined into one array, and the array's bytes are hashed. Any
 * change to field order, spacing or escaping therefore changes the hash of the same grants.
 */
#include "orvane/vfs/grants_hash.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "orvane/vfs/json_write.hpp"

namespace orvane::vfs {

namespace {

// Starts with a comma, so a member must already have been written to out. Items keep their given
// order, which means reordering paths or hosts inside one grant changes the hash.
void append_list(std::string& out, const char* name, const std::vector<std::string>& items) {
    out += ",\"";
    out += name;
    out += "\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        json::append_json_string(out, items[i]);
    }
    out += ']';
}

// The grant without its reason, as compact JSON with "kind" first.
std::string serialise(const GrantDeclaration& grant) {
    std::string out = "{\"kind\":";
    std::visit(
        [&out](const auto& g) {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, GrantDeclaration::Preopen>) {
                out += "\"preopen\"";
                append_list(out, "paths", g.paths);
                // Both flags are written even when false, so every preopen text has the same
                // members.
                out += g.read ? ",\"read\":true" : ",\"read\":false";
                out += g.write ? ",\"write\":true" : ",\"write\":false";
            } else if constexpr (std::is_same_v<G, GrantDeclaration::Network>) {
                out += "\"network\"";
                append_list(out, "hosts", g.hosts);
            } else if constexpr (std::is_same_v<G, GrantDeclaration::Credential>) {
                out += "\"credential\"";
                append_list(out, "keys", g.keys);
            } else {
                // Takes whatever alternative the branches above leave over, so a new grant type
                // needs its own branch before this one.
                out += "\"host-exec\"";
                append_list(out, "commands", g.commands);
            }
        },
        grant.value);
    out += '}';
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xAF becomes "af". The 32 digest bytes give 64 characters.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

}  // namespace

// Sorting makes the order of the grants irrelevant, but duplicates remain and do count. With no
// grants the hashed text is "[]".
std::string grants_manifest_hash(std::span<const GrantDeclaration> grants) {
    std::vector<std::string> texts;
    texts.reserve(grants.size());
    for (const auto& g : grants)
        texts.push_back(serialise(g));
    // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp), with
    // a prefix first.
    std::stable_sort(texts.begin(), texts.end());
    std::string joined = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += ',';
        joined += texts[i];
    }
    joined += ']';
    return sha256_hex(joined);
}

}  // namespace orvane::vfs
