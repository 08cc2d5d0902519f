#pragma once
// The show/hide actions of a data window's tool bar: which view each action stands for (by the
// view's action tag), and what it shows: visible only while its view exists and has something
// to show, checked while the user wants the view, "Hide "/"Show " and the view's caption.
// Pure rules; GUI thread by use.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pellion {

struct TAcqDataAction {
    const char* Name;
    std::int32_t Tag;
    const char* Caption;  // until a view names it
};

// In the tool bar's order. "aShowTimeStapEditor" has no view and so never shows.
const std::array<TAcqDataAction, 8>& AcqDataActions();

// What the window tells of one of its views.
struct TAcqDataViewState {
    std::int32_t ActionTag = 0;
    bool Included = false;        // has anything to show
    bool UserVisibility = false;  // the user wants it
    std::string Caption;
};

struct TAcqDataActionState {
    bool Visible = false;
    bool Checked = false;
    std::string Caption;
    bool operator==(const TAcqDataActionState&) const = default;
};

TAcqDataActionState AcqDataActionState(const TAcqDataAction& Action, const std::vector<TAcqDataViewState>& Views);

} // namespace pellion
