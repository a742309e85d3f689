package probe;

/** The Launcher-Agent-Class of agent.jar: says that it ran, before main does. */
public class StartAgent {
    public static void agentmain(String options) {
        System.out.println("agent started with [" + options + "]");
    }
}
