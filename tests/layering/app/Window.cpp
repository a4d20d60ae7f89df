#include <QWidget>        // fault: Qt outside the toolkit
#include "Reader.h"       // fault: archive layer header in app
#include "Widgets.h"
