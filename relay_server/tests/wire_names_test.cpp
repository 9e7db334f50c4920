// The relay against the wire's list of routes (relay_wire/testdata/wire_names.json), which the
// desktop's client and the TypeScript peers are checked against too: each route takes the body
// the list spells and answers in the shape it lists, and a put item is listed as it shows.
#include <fstream>

#include "relay_fixture.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;

// The names of a value's members at every depth (the first element standing for an array's),
// values left out: the relay's seq, times and key differ from the list's examples.
json shape(const json& value) {
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [name, member] : value.items()) out[name] = shape(member);
        return out;
    }
    if (value.is_array())
        return value.empty() ? json::array() : json::array({shape(value.front())});
    return nullptr;
}

class WireNamesTest : public RelayFixture {};

TEST_F(WireNamesTest, EveryRouteTakesTheListedBodyAndAnswersInTheListedShape) {
    std::ifstream file(ZILT_WIRE_NAMES);
    ASSERT_TRUE(file) << ZILT_WIRE_NAMES;
    const json routes = json::parse(file)["routes"];
    ASSERT_FALSE(routes.empty());
    // In the list's order: a receive finds the frame sent, a listing the item put.
    json listed;
    for (const json& route : routes) {
        const std::string path = route["path"];
        SCOPED_TRACE(path);
        json body = route["body"];
        if (route.contains("optional")) body.update(route["optional"]);
        const HttpResult r = post(path, body, alice_);
        ASSERT_EQ(r.status, 200) << r.body;
        json answer = r.json();
        if (route.contains("listed")) {
            listed = route["listed"];
            if (route.contains("optional"))
                listed.update(route["optional"]);  // listed as it was put
        }
        if (answer.contains("items")) {
            ASSERT_EQ(answer["items"].size(), 1u) << r.body;
            EXPECT_EQ(shape(answer["items"][0]), shape(listed)) << r.body;
            answer["items"] = json::array();
        }
        EXPECT_EQ(shape(answer), shape(route["answer"])) << r.body;
    }
}

}  // namespace
}  // namespace zilt::relay_server::testing
