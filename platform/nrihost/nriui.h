// The host's user-interface declarations: toolbox tabs and items, parameter
// panel columns, sliders, groups, choices, toggles and buttons. This host has
// no interface; every call is recorded as one line of text, the function name
// and its arguments in parentheses, separated by ", ", a null text written
// as "null". For example nuiDefSlider("a.b", "0", "1", "0.01", "0", "-1",
// nullptr) records
//   nuiDefSlider(a.b, 0, 1, 0.01, 0, -1, null)
#pragma once

#include <string>
#include <vector>

void nuiPushToolBox(const char *tab);
void nuiToolBoxItem(const char *name, const char *command, int flags);
void nuiPopToolBox();
void nuiDefTweakerNumCol(const char *panel, const char *count);
void nuiDefTweakerCol(const char *panel, const char *column, const char *title, const char *vspace,
                      const char *width, const char *extra);
void nuiDefPCtrlLoc(const char *plug, const char *column);
void nuiDefSlider(const char *plug, const char *low, const char *high, const char *granularity,
                  const char *notch, const char *extra, const char *more);
void nriDefStdPCtrl(const char *plug);
void nriDefNoKeyPCtrl(const char *plug);
void nuiGroupExcludeControl(const char *plug);
void nuiAddPointOsc(const char *plug);
void nuiPushControlGroup(const char *group);
void nuiGroupControl(const char *plug);
void nuiPopControlGroup();
void nuiPushControlWidget(const char *plug, const char *widget);
void nuxDefMultiChoice(const char *plug, const char *choices, int flags);
// count is 4 plus the number of labels that follow the three ints.
void nuxDefRadioBtnOCtrl(int count, const char *plug, int a, int b, int c, ...);
void nuxDefToggle(int kind, const char *plug, int flags);
void nuxDefButtonCtrl(const char *plug, int a, int b, const char *icons);

// The recorded calls, in order; and forgetting them.
std::vector<std::string> nri_ui_calls();
void nri_ui_clear();
