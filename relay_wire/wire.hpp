#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the relay client and the relay server must agree on, byte for byte: the
// endpoint paths, the signed headers, the string that is signed, and the
// limits each side plans around.
namespace zilt::relay_wire {

namespace path {
inline constexpr const char* kSend = "/relay/send";
inline constexpr const char* kRecv = "/relay/recv";
inline constexpr const char* kClose = "/relay/close";
inline constexpr const char* kPresence = "/clip/presence";
inline constexpr const char* kPut = "/clip/put";
inline constexpr const char* kList = "/clip/list";
}  // namespace path

namespace header {
inline constexpr const char* kDevicePubkey = "X-Device-Pubkey";
inline constexpr const char* kTimestamp = "X-Timestamp";
inline constexpr const char* kSignature = "X-Signature";
}  // namespace header

// Signed timestamps may be this far from the relay's clock in either direction.
inline constexpr std::int64_t kSkewSecs = 300;
// One encrypted frame, as its base64 text.
inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;
// Mailbox and group ids are 64 hex characters in practice.
inline constexpr std::size_t kMaxIdBytes = 256;
// A relay holds an empty receive at most this long by default; the client's
// receive limit must outlast it.
inline constexpr std::chrono::milliseconds kDefaultHold{2000};
// A listing that names the newest item its caller has and asks to wait is held
// at most this long by default: a few held listings a minute cost less than one
// plain listing every 5 s, and the held-listing limit below must outlast it.
inline constexpr std::chrono::milliseconds kDefaultListHold{20'000};

// The body and answer fields, as both sides spell them (testdata/wire_names.json lists them by
// route, and the TypeScript peers are checked against that list too).
namespace field {
// "/relay/send" {mailboxId, frame} -> {seq}
// "/relay/recv" {mailboxId, after} -> {frames: [{seq, frame}], cursor}
// "/relay/close" {mailboxId} -> {ok}
inline constexpr const char* kMailboxId = "mailboxId";
inline constexpr const char* kFrame = "frame";
inline constexpr const char* kAfter = "after";  // the cursor of the last answer, 0 at first
inline constexpr const char* kSeq = "seq";
inline constexpr const char* kFrames = "frames";
inline constexpr const char* kCursor = "cursor";
inline constexpr const char* kOk = "ok";
// "/clip/presence" {groupId, on} -> {onCount}
inline constexpr const char* kGroupId = "groupId";
inline constexpr const char* kOn = "on";
inline constexpr const char* kOnCount = "onCount";
// "/clip/put" {groupId, itemId, kind, keyEpoch, ciphertext or reason} -> {expiresAt}; the relay
// lists the item with origin, createdAt and expiresAt set by itself.
inline constexpr const char* kItemId = "itemId";
inline constexpr const char* kKind = "kind";
inline constexpr const char* kKeyEpoch = "keyEpoch";
inline constexpr const char* kCiphertext = "ciphertext";
inline constexpr const char* kReason = "reason";
inline constexpr const char* kOrigin = "origin";
inline constexpr const char* kCreatedAt = "createdAt";
inline constexpr const char* kExpiresAt = "expiresAt";
// "/clip/list" {groupId, wait?, newest?} -> {items}
inline constexpr const char* kWait = "wait";      // true: hold while nothing is newer
inline constexpr const char* kNewest = "newest";  // itemId of the caller's newest item; "" for none
inline constexpr const char* kItems = "items";
}  // namespace field

// The client's total time for one request to each endpoint.
namespace client_limit {
inline constexpr std::chrono::milliseconds kSend{15'000};
inline constexpr std::chrono::milliseconds kRecv{35'000};
inline constexpr std::chrono::milliseconds kClose{10'000};
inline constexpr std::chrono::milliseconds kPresence{10'000};
inline constexpr std::chrono::milliseconds kPut{20'000};
inline constexpr std::chrono::milliseconds kList{15'000};
inline constexpr std::chrono::milliseconds kHeldList{35'000};
}  // namespace client_limit

// Lowercase hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// The four signed lines: "POST", the endpoint path, the timestamp as sent in
// X-Timestamp, and the body digest, joined by line feeds.
std::string canonical_string(std::string_view path, std::string_view timestamp,
                             std::string_view body);

}  // namespace zilt::relay_wire
