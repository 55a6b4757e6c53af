#pragma once
// Connections by signature string fail only at run time; a failure here is a
// programming error that must not pass unnoticed.

class QObject;

bool checkedConnect(const QObject *sender, const char *signal, const QObject *receiver, const char *method);
