#pragma once

class QMessageBox;

namespace tolvik {

// A window of Tolvik's own with a message: titled "Tolvik", deleted when it
// closes, its texts wide enough to read as paragraphs rather than a narrow
// column. Not shown yet.
QMessageBox* makeMessageBox();

}  // namespace tolvik
