#include "qtx/application.h"

namespace qtx {

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

} // namespace qtx
