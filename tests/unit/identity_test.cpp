/*
 * Exercises the device key through the commands that create, return, sign with and clear it, over
 * a fake secret store. The first use makes an Ed25519 key and stores it as a JSON entry, and later
 * uses read that entry back. An entry of another form is replaced by a new key, while one of the
 * right form with damaged key material is reported and left alone. When the store itself fails, no
 * key is created. The tests write and read the entry directly to see what the commands did with
 * it.
 */
#include "lib/identity.hpp"

#include <gmock/gmock.h>
#include <sodium.h>

#include <thread>

#include "base/base64.hpp"
#include "support/core_fixture.hpp"

using namespace zilt;
using Op = fake::FakeSecretStore::Op;

class Identity : public zilt::test::CoreFixture {
  protected:
    // As zilt-cli has them.
    void SetUp() override { add_device_key_tool_commands(core); }

  protected:
    // The default public key decodes to only three bytes. That does no harm, because the public
    // key is worked out from the seed and this field is not relied on.
    static std::string stored_identity(const std::string& seed_b64,
                                       const std::string& pub_b64 = "AAAA") {
        return nlohmann::ordered_json{
            {"algorithm", "ed25519-v1"}, {"publicKey", pub_b64}, {"privateKey", seed_b64}}
            .dump();
    }
    static bool verifies(const std::string& sig_b64, const std::string& msg,
                         const std::string& pub_b64) {
        const auto sig = base64::decode(sig_b64);
        const auto pub = base64::decode(pub_b64);
        // The lengths are checked first because the libsodium call takes no size for the signature
        // or the key and simply reads 64 and 32 bytes.
        if (!sig || !pub || sig.value().size() != 64 || pub.value().size() != 32) return false;
        return crypto_sign_verify_detached(sig.value().data(),
                                           reinterpret_cast<const unsigned char*>(msg.data()),
                                           msg.size(), pub.value().data()) == 0;
    }
};

TEST_F(Identity, FirstUseCreatesAndStoresTheKeyLaterUsesReturnIt) {
    const auto pub = ok("device_public_key").get<std::string>();
    // 32 bytes make eleven groups of three, the last one padded, and each group becomes four
    // characters: 44.
    EXPECT_EQ(pub.size(), 44u);
    const auto stored = nlohmann::ordered_json::parse(*fakes.secrets.peek(entry::kDeviceIdentity));
    // Fixes the order of the fields in the stored text as well as their names, which is why the
    // entry is parsed with the ordered type.
    EXPECT_EQ(stored.dump().substr(0, 35), "{\"algorithm\":\"ed25519-v1\",\"publicKe");
    EXPECT_EQ(stored["publicKey"], pub);
    // 44 characters again, so it is the 32-byte seed that is stored; libsodium's 64-byte secret
    // key would take 88.
    EXPECT_EQ(stored["privateKey"].get<std::string>().size(), 44u);
    EXPECT_EQ(ok("device_public_key"), pub);
}

TEST_F(Identity, ForeignOrUnreadableEntriesAreReplacedByANewKey) {
    // A seed of the right length, so the rows that use it are turned down for the algorithm name
    // or the type of the public key alone.
    const std::string seed = base64::encode(std::string(32, '\x07'));
    const std::string entries[] = {
        "not json",
        "[]",
        "{\"algorithm\":\"ed25519-v1\",\"publicKey\":\"x\"}",
        "{\"algorithm\":\"ed25519-v2\",\"publicKey\":\"x\",\"privateKey\":\"" + seed + "\"}",
        "{\"algorithm\":\"ed25519-v1\",\"publicKey\":1,\"privateKey\":\"" + seed + "\"}",
    };
    for (const auto& e : entries) {
        fakes.secrets.put(entry::kDeviceIdentity, e);
        const auto pub = ok("device_public_key");
        EXPECT_NE(*fakes.secrets.peek(entry::kDeviceIdentity), e);
        EXPECT_EQ(nlohmann::json::parse(*fakes.secrets.peek(entry::kDeviceIdentity))["publicKey"],
                  pub);
    }
}

TEST_F(Identity, DamagedKeyMaterialIsReportedAndKept) {
    // 31, 32 and 33 bytes all encode to 44 characters, so the wrong length shows only after
    // decoding.
    const std::pair<std::string, std::string> cases[] = {
        {base64::encode(std::string(31, 'k')), "crypto: stored key wrong length"},
        {base64::encode(std::string(33, 'k')), "crypto: stored key wrong length"},
        {"%%%%", "crypto: bad stored key: invalid symbol '%' at offset 0"},
    };
    for (const auto& [seed, message] : cases) {
        const auto e = stored_identity(seed);
        fakes.secrets.put(entry::kDeviceIdentity, e);
        EXPECT_EQ(failed("device_public_key"),
                  (ordered_json{{"kind", "crypto"}, {"message", message}}));
        // An empty payload is valid base64, so the error can only come from the stored key.
        EXPECT_EQ(failed("device_sign", {{"payloadB64", ""}})["message"], message);
        EXPECT_EQ(*fakes.secrets.peek(entry::kDeviceIdentity), e);
    }
}

TEST_F(Identity, ThePublicKeyIsDerivedFromTheSeedNotReadFromTheEntry) {
    std::array<unsigned char, 32> seed{};
    seed.fill(9);
    std::array<unsigned char, 32> pk{};
    std::array<unsigned char, 64> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    // The entry holds a public key of the right length but the wrong value, so returning it
    // unchecked would show up in the comparison.
    fakes.secrets.put(entry::kDeviceIdentity,
                      stored_identity(base64::encode(seed), base64::encode(std::string(32, 'z'))));
    EXPECT_EQ(ok("device_public_key"), base64::encode(pk));
}

TEST_F(Identity, SignaturesVerifyAgainstThePublicKey) {
    const auto pub = ok("device_public_key").get<std::string>();
    // The empty message and the one of 1000 zero bytes would go wrong if the length were taken
    // from a terminating zero instead of the decoded size.
    for (const std::string& msg : {std::string(), std::string("POST\n/relay/send\n1700000000\nabc"),
                                   std::string(1000, '\0')}) {
        const auto sig =
            ok("device_sign", {{"payloadB64", base64::encode(msg)}}).get<std::string>();
        EXPECT_EQ(sig.size(), 88u);
        EXPECT_TRUE(verifies(sig, msg, pub));
        EXPECT_FALSE(verifies(sig, msg + "x", pub));
    }
}

TEST_F(Identity, ABadPayloadFailsBeforeTheKeychainIsTouched) {
    // Reading the store is set to fail as well, so an error of kind crypto instead of keyring
    // proves that the payload is decoded first.
    fakes.secrets.fail(Op::get, entry::kDeviceIdentity, "Platform secure storage failure: x");
    const auto err = failed("device_sign", {{"payloadB64", "not base64!"}});
    EXPECT_EQ(err["kind"], "crypto");
    EXPECT_THAT(err["message"].get<std::string>(), ::testing::StartsWith("crypto: bad payload: "));
    EXPECT_FALSE(fakes.secrets.peek(entry::kDeviceIdentity));
}

TEST_F(Identity, KeychainFailuresCreateNothing) {
    fakes.secrets.fail(Op::get, entry::kDeviceIdentity,
                       "Couldn't access platform secure storage: no bus");
    EXPECT_EQ(failed("device_public_key")["kind"], "keyring");
    // Lifts the read failure, so the next use finds no entry, makes a key and gets as far as the
    // failing write.
    fakes.secrets.heal();
    fakes.secrets.fail(Op::set, entry::kDeviceIdentity, "Platform secure storage failure: full");
    // The new key is not handed out when it could not be stored, since the next use would come up
    // with a different one.
    EXPECT_EQ(failed("device_public_key")["message"],
              "keyring: Platform secure storage failure: full");
    EXPECT_FALSE(fakes.secrets.peek(entry::kDeviceIdentity));
}

TEST_F(Identity, DeviceClearMakesTheNextUseCreateANewKey) {
    const auto first = ok("device_public_key");
    ok("device_clear");
    EXPECT_NE(ok("device_public_key"), first);
}

TEST_F(Identity, ConcurrentFirstUsesAgreeOnOneKey) {
    // Sized before the threads start: each one writes to its own element, so no lock is needed and
    // nothing moves in memory.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&] {
            auto key = load_or_create_identity(core.keychain);
            // A failure here ends only this thread's function and leaves its element empty.
            ASSERT_TRUE(key);
            s = key.value().public_key_b64();
        });
    // All threads are joined before the results are read.
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, seen.front());
}
