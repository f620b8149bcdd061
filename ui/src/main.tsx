import "./styles/index.css";
import { startWindowApp } from "./shell/startup";

startWindowApp();
