#pragma once
// The toolkit's application class: a QApplication with a signal for files the
// desktop asks it to open.  Nothing emits the signal yet.

#include <QApplication>

namespace qtx {

class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);

signals:
    void openFile(QString fileName);
};

} // namespace qtx
