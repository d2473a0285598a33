#include "app/Application.h"
#include "app/JanelaConcordix.h"

int main(int argc, char** argv)
{
    concordix::Application app(argc, argv);
    concordix::JanelaConcordix janela;
    janela.show();
    return app.run();
}
