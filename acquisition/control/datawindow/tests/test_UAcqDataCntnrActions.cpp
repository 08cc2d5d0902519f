/*
 * Checks the data window's action table and how an action's state is derived from a list of view
 * states. The first test fixes the order, names and tags of the actions as the bar lists them. The
 * second matches each action to the view whose id equals its tag. The action takes its enabled and
 * checked flags, and a Show or Hide caption, from that view. It falls back to a disabled "Show X"
 * caption when the view has no data or does not exist.
 */
#include "acquisition/control/datawindow/UAcqDataCntnrActions.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

// Linear search by name that throws std::out_of_range, so a misspelt action name fails the test
// loudly instead of yielding an arbitrary action.
const TAcqDataAction& ActionNamed(const std::string& Name) {
    for (const TAcqDataAction& a : AcqDataActions())
        if (Name == a.Name)
            return a;
    throw std::out_of_range(Name);
}

} // namespace

TEST(AcqDataCntnrActions, TheBarsActionsWithTheirTags) {
    std::vector<std::pair<std::string, std::int32_t>> actions;
    for (const TAcqDataAction& a : AcqDataActions())
        actions.emplace_back(a.Name, a.Tag);
    // Order is the bar's order, not tag order: tags 10, 13 and 11 come before 1 to 4, and 12 comes
    // last.
    const std::vector<std::pair<std::string, std::int32_t>> expected{
        {"aShowNotes", 10}, {"aShowTimeStapEditor", 13}, {"aShowTemperature", 11}, {"aShowX1", 1},
        {"aShowX2", 2},     {"aShowX3", 3},              {"aShowX4", 4},           {"aShowFD", 12}};
    EXPECT_EQ(actions, expected);
    EXPECT_STREQ(ActionNamed("aShowTimeStapEditor").Caption, "Show time stap editor");
}

TEST(AcqDataCntnrActions, AnActionFollowsItsIncludedView) {
    const std::vector<TAcqDataViewState> views{
        {10, true, true, "Acquisition notes"},
        {11, true, false, "Chamber temperature"},
        {1, false, true, "Sensor 1"},  // no data yet
        {2, true, true, "Sensor 2"},
    };
    struct Case { const char* action; TAcqDataActionState state; };
    // X1's view has its first flag false, so the action is disabled and unchecked and keeps its
    // own caption instead of "Sensor 1". X3 and the time stap editor have no view with their tag
    // and get the same fallback.
    const Case cases[] = {
        {"aShowNotes", {true, true, "Hide Acquisition notes"}},
        {"aShowTemperature", {true, false, "Show Chamber temperature"}},
        {"aShowX1", {false, false, "Show X1"}},
        {"aShowX2", {true, true, "Hide Sensor 2"}},
        {"aShowX3", {false, false, "Show X3"}},  // no such view
        {"aShowTimeStapEditor", {false, false, "Show time stap editor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(AcqDataActionState(ActionNamed(c.action), views), c.state);
    }
}
