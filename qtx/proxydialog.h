#pragma once
// The proxy the user can edit when a download fails on the connection.  The
// dialog edits the process-wide application proxy and stores nothing itself.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qtx {

// Makes requests use the operating system's proxy settings unless an
// application proxy has been set.
void useSystemProxy();

class ProxyDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProxyDialog(QWidget *parent = nullptr);

private slots:
    void apply();
    void show_authentification();
    void proxy_changed(int port = 0);

private:
    QLabel *m_hostLabel;
    QLabel *m_portLabel;
    QLabel *m_schemeLabel;
    QLabel *m_userLabel;
    QLabel *m_passwordLabel;
    QComboBox *m_type;
    QLineEdit *m_host;
    QSpinBox *m_port;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QCheckBox *m_authentication;
    QPushButton *m_apply;
    QPushButton *m_cancel;
};

} // namespace qtx
