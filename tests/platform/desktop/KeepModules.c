/* Preloaded into the desktop engines' tests: libraries stay loaded until the
 * process ends, so that the leak check at exit can still name (and the
 * suppressions match) what the graphics drivers Qt loads and unloads keep. */
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
