// The oxu executable: the service ("/svc") or one on-demand command.
#include "src/app/zqtools.h"

int main(int argc, char** argv)
{
    return zqtoolsMain(argc, argv);
}
