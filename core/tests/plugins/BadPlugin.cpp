// Test library that is not a plug-in: it lacks registerPlugin.
extern "C" int getEngineVersion()
{
    return 1;
}
