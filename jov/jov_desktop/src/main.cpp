// yelm_desktop: the desktop companion process. Start-up grows here step by step.
int main() { return 0; }
