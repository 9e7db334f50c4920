// Against the real Secret Service (gnome-keyring in the test session).
#include "platform/secrets/libsecret/secret_store_libsecret.hpp"

#include <gmock/gmock.h>
#include <libsecret/secret.h>

using zilt::secret_service::LibsecretStore;

namespace {
const char* kService = "com.vudiririzere.desktop.test";
}

class Libsecret : public ::testing::Test {
  protected:
    LibsecretStore store{kService};
    void TearDown() override {
        for (const char* a : {"roster", "settings", "bytes"}) (void)store.remove(a);
    }
};

TEST_F(Libsecret, MissingItemsAreNotErrors) {
    const auto r = store.get("roster");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r.value().has_value());
    EXPECT_TRUE(store.remove("roster"));
}

TEST_F(Libsecret, TextRoundTripsAndWritesReplaceTheWholeEntry) {
    const std::string texts[] = {"[]",
                                 "  [ {\"label\":\"Pixel \xe2\x80\x94 \xf0\x9f\x94\x91\"} ]  ",
                                 std::string(20000, 'x')};
    for (const auto& t : texts) {
        ASSERT_TRUE(store.set("roster", t));
        const auto r = store.get("roster");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r.value(), t);
    }
    ASSERT_TRUE(store.set("settings", "{}"));
    EXPECT_EQ(store.get("roster").value(), texts[2]) << "entries are keyed by account";
    ASSERT_TRUE(store.remove("roster"));
    EXPECT_FALSE(store.get("roster").value().has_value());
    EXPECT_EQ(store.get("settings").value(), "{}");
}

TEST_F(Libsecret, ItemsAreScopedToTheService) {
    ASSERT_TRUE(store.set("roster", "[1]"));
    LibsecretStore other("com.example.other");
    EXPECT_FALSE(other.get("roster").value().has_value());
}

TEST_F(Libsecret, DataThatIsNotUtf8IsReported) {
    static const SecretSchema schema = {"test.raw",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    SecretValue* v = secret_value_new("\xff\xfe", 2, "application/octet-stream");
    GError* error = nullptr;
    secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", v, nullptr, &error,
                                      "service", kService, "account", "bytes", nullptr);
    secret_value_unref(v);
    ASSERT_EQ(error, nullptr);
    const auto r = store.get("bytes");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Data is not UTF-8 encoded");
}
