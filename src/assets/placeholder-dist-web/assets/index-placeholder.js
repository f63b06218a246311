// Stands in for the front end until its build output (dist-web) exists.
const app = document.getElementById("app");
const heading = document.createElement("h1");
heading.textContent = "Veltrun";
const note = document.createElement("p");
note.textContent = "前端尚未构建：运行 scripts/web.sh build 后重新构建程序。";
const route = document.createElement("p");
route.className = "route";
route.textContent = location.pathname;
app.append(heading, note, route);
