package corvane.agentapp;

import java.lang.instrument.Instrumentation;

/** The jar's Launcher-Agent-Class: runs before main, on the same thread, with an Instrumentation. */
public final class Agent {
    private Agent() {
    }

    public static void agentmain(String options, Instrumentation instrumentation) {
        System.out.println("agent: options=[" + options + "] instrumentation=" + (instrumentation != null)
                + " thread=" + Thread.currentThread().getName());
        System.setProperty("corvane.agent", "ran");
    }
}
