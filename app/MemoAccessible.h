#pragma once

// Installs, once per process, what lets the accessibility tree see a memo: a
// read-only, multi-line text whose characters, selection and caret a text interface
// gives. Called by every memo as it is made.
void InstallMemoAccessibility();
