#pragma once
// The console's pictures: freedesktop icon-theme names, with the style's own
// pictures where the theme has none.

#include <QIcon>
#include <string_view>

namespace cv {

// Uses the system's icon theme, else the openly licensed Adwaita theme when
// it is installed.
void InitIconTheme();
// A picture of the small image list by its index (navigation, views).
QIcon ConsoleIcon(int imageIndex);
// A picture of the title bar or a view by the button that shows it.
QIcon ToolbarIcon(std::string_view name);
// A picture by its icon-theme name, as an action's row names it; empty: none.
QIcon ThemeIcon(std::string_view theme);

}  // namespace cv
