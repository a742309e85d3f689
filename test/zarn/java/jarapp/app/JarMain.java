package app;

import java.lang.reflect.Field;

/** A -jar application: needs its manifest's Class-Path and Add-Opens. */
public class JarMain {
    public static void main(String[] args) throws Exception {
        System.out.println(dep.Greeting.text());
        Field value = String.class.getDeclaredField("value");
        value.setAccessible(true);
        System.out.println("java.lang is open: " + value.canAccess("text"));
        System.out.println("command=" + System.getProperty("sun.java.command"));
        System.out.println("class.path=" + System.getProperty("java.class.path"));
        System.out.println("args=" + String.join("|", args));
    }
}
