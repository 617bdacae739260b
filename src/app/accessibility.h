#pragma once

class QWidget;

// Tells screen readers what the window's hand-drawn parts are: the tool bar strip is a tool bar and
// its separators are separators. A control that a label names (the label's buddy) takes the
// label's text as its name; Qt also reports the label as the control's "labelled by" relation,
// which is how a combo box is named on Linux once it shows a value.
void describeForScreenReaders(QWidget* window);
