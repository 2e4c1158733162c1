<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Messages</name>
    <message>
        <source>Looking up the PC…</source>
        <translation>正在查找电脑…</translation>
    </message>
    <message>
        <source>Calling the PC…</source>
        <translation>正在呼叫电脑…</translation>
    </message>
    <message>
        <source>Joining the relay server…</source>
        <translation>正在连接中转服务器…</translation>
    </message>
    <message>
        <source>Checking the password…</source>
        <translation>正在验证密码…</translation>
    </message>
    <message>
        <source>Waiting for the person at the PC to accept…</source>
        <translation>正在等待电脑前的用户接受…</translation>
    </message>
    <message>
        <source>Connected.</source>
        <translation>已连接。</translation>
    </message>
    <message>
        <source>Wrong password. 1 attempt left.</source>
        <translation>密码错误。还可以尝试 1 次。</translation>
    </message>
    <message>
        <source>Wrong password. %1 attempts left.</source>
        <translation>密码错误。还可以尝试 %1 次。</translation>
    </message>
    <message>
        <source>Wrong password.</source>
        <translation>密码错误。</translation>
    </message>
    <message>
        <source>Too many wrong passwords. Try again later.</source>
        <translation>密码错误次数过多。请稍后再试。</translation>
    </message>
    <message>
        <source>Too many wrong passwords. Try again in 1 minute.</source>
        <translation>密码错误次数过多。请在 1 分钟后再试。</translation>
    </message>
    <message>
        <source>Too many wrong passwords. Try again in %1 minutes.</source>
        <translation>密码错误次数过多。请在 %1 分钟后再试。</translation>
    </message>
    <message>
        <source>Too many wrong passwords. Try again in 1 second.</source>
        <translation>密码错误次数过多。请在 1 秒后再试。</translation>
    </message>
    <message>
        <source>Too many wrong passwords. Try again in %1 seconds.</source>
        <translation>密码错误次数过多。请在 %1 秒后再试。</translation>
    </message>
    <message>
        <source>The person at the PC refused the connection.</source>
        <translation>电脑前的用户拒绝了连接。</translation>
    </message>
    <message>
        <source>The person at the PC did not answer.</source>
        <translation>电脑前的用户没有响应。</translation>
    </message>
    <message>
        <source>No PC with this code is online.</source>
        <translation>没有使用此识别码的电脑在线。</translation>
    </message>
    <message>
        <source>The relay server cannot be reached.</source>
        <translation>无法连接到中转服务器。</translation>
    </message>
    <message>
        <source>The PC runs a Wayland session, which cannot be shared.</source>
        <translation>该电脑运行的是 Wayland 会话，无法共享屏幕。</translation>
    </message>
    <message>
        <source>Nobody is logged in to a desktop on the PC, so there is no screen to share.</source>
        <translation>该电脑上没有用户登录桌面，因此没有可共享的屏幕。</translation>
    </message>
    <message>
        <source>The ZentriRemote service cannot be reached. Check the network connection.</source>
        <translation>无法连接到 ZentriRemote 服务。请检查网络连接。</translation>
    </message>
    <message>
        <source>This viewer could not register with the ZentriRemote service.</source>
        <translation>此查看器无法在 ZentriRemote 服务中注册。</translation>
    </message>
    <message>
        <source>Too many attempts. Try again later.</source>
        <translation>尝试次数过多。请稍后再试。</translation>
    </message>
    <message>
        <source>Too many attempts. Try again in 1 minute.</source>
        <translation>尝试次数过多。请在 1 分钟后再试。</translation>
    </message>
    <message>
        <source>Too many attempts. Try again in %1 minutes.</source>
        <translation>尝试次数过多。请在 %1 分钟后再试。</translation>
    </message>
    <message>
        <source>Too many attempts. Try again in 1 second.</source>
        <translation>尝试次数过多。请在 1 秒后再试。</translation>
    </message>
    <message>
        <source>Too many attempts. Try again in %1 seconds.</source>
        <translation>尝试次数过多。请在 %1 秒后再试。</translation>
    </message>
    <message>
        <source>The message server cannot be reached.</source>
        <translation>无法连接到消息服务器。</translation>
    </message>
    <message>
        <source>The PC answered in a way this viewer does not understand.</source>
        <translation>电脑的应答无法被此查看器识别。</translation>
    </message>
    <message>
        <source>The connection failed.</source>
        <translation>连接失败。</translation>
    </message>
    <message>
        <source>The person at the PC ended the session.</source>
        <translation>电脑前的用户结束了会话。</translation>
    </message>
    <message>
        <source>The connection to the PC was lost.</source>
        <translation>与电脑的连接已断开。</translation>
    </message>
    <message>
        <source>The PC stopped sharing its screen.</source>
        <translation>电脑已停止共享屏幕。</translation>
    </message>
    <message>
        <source>The PC refused the file.</source>
        <translation>电脑拒绝接收此文件。</translation>
    </message>
    <message>
        <source>The PC's disk is full.</source>
        <translation>电脑的磁盘已满。</translation>
    </message>
    <message>
        <source>Cancelled.</source>
        <translation>已取消。</translation>
    </message>
    <message>
        <source>The connection was lost.</source>
        <translation>连接已断开。</translation>
    </message>
    <message>
        <source>The file could not be read.</source>
        <translation>无法读取此文件。</translation>
    </message>
    <message>
        <source>Saved as %1</source>
        <translation>已保存为 %1</translation>
    </message>
    <message>
        <source>%1 B</source>
        <translation>%1 B</translation>
    </message>
    <message>
        <source>%1 kB</source>
        <translation>%1 kB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <translation>%1 GB</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Shows and controls the screen of a PC running ZentriRemote Lite.</source>
        <translation>查看并控制运行 ZentriRemote Lite 的电脑的屏幕。</translation>
    </message>
    <message>
        <source>Keep the viewer's settings in &lt;folder&gt; instead of the user's.</source>
        <translation>将查看器的设置保存在 &lt;文件夹&gt; 中，而不是用户的配置文件夹。</translation>
    </message>
    <message>
        <source>folder</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>ZentriRemote Lite Viewer</source>
        <translation>ZentriRemote Lite 远程查看器</translation>
    </message>
</context>
<context>
    <name>viewer::ui::ConnectWindow</name>
    <message>
        <source>ZentriRemote Lite Viewer</source>
        <translation>ZentriRemote Lite 远程查看器</translation>
    </message>
    <message>
        <source>Connect to a PC</source>
        <translation>连接到电脑</translation>
    </message>
    <message>
        <source>Enter the code and the password the PC shows.</source>
        <translation>请输入电脑上显示的识别码和密码。</translation>
    </message>
    <message>
        <source>What to enter</source>
        <translation>输入说明</translation>
    </message>
    <message>
        <source>PC code</source>
        <translation>电脑识别码</translation>
    </message>
    <message>
        <source>The PC's nine-digit code; earlier codes are in the list</source>
        <translation>电脑的九位识别码；以前用过的识别码在列表中</translation>
    </message>
    <message>
        <source>123 456 789</source>
        <translation>123 456 789</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>&amp;Code:</source>
        <translation>识别码(&amp;C)：</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>密码(&amp;P)：</translation>
    </message>
    <message>
        <source>Connection stage</source>
        <translation>连接进度</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>正在连接</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>消息</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Cancel connecting</source>
        <translation>取消连接</translation>
    </message>
    <message>
        <source>Enter the nine-digit code the PC shows, for example 123 456 789.</source>
        <translation>请输入电脑上显示的九位识别码，例如 123 456 789。</translation>
    </message>
    <message>
        <source>Enter the password the PC shows.</source>
        <translation>请输入电脑上显示的密码。</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>正在连接…</translation>
    </message>
</context>
<context>
    <name>viewer::ui::RemoteArea</name>
    <message>
        <source>Remote screen area</source>
        <translation>远程屏幕区域</translation>
    </message>
</context>
<context>
    <name>viewer::ui::RemoteView</name>
    <message>
        <source>Remote screen</source>
        <translation>远程屏幕</translation>
    </message>
    <message>
        <source>The PC's screen. Keys typed here and the mouse go to the PC.</source>
        <translation>电脑的屏幕。在此处的键盘输入和鼠标操作都会发送到电脑。</translation>
    </message>
    <message>
        <source>Waiting for the PC's screen…</source>
        <translation>正在等待电脑的屏幕画面…</translation>
    </message>
</context>
<context>
    <name>viewer::ui::SessionWindow</name>
    <message>
        <source>%1 – ZentriRemote Lite Viewer</source>
        <translation>%1 – ZentriRemote Lite 远程查看器</translation>
    </message>
    <message>
        <source>Session with %1</source>
        <translation>与 %1 的会话</translation>
    </message>
    <message>
        <source>Files sent to the PC</source>
        <translation>发送到电脑的文件</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>帧率</translation>
    </message>
    <message>
        <source>Latency</source>
        <translation>延迟</translation>
    </message>
    <message>
        <source>Bandwidth</source>
        <translation>带宽</translation>
    </message>
    <message>
        <source>&amp;Session</source>
        <translation>会话(&amp;S)</translation>
    </message>
    <message>
        <source>Send &amp;files…</source>
        <translation>发送文件(&amp;F)…</translation>
    </message>
    <message>
        <source>Send files to the PC's download folder</source>
        <translation>将文件发送到电脑的下载文件夹</translation>
    </message>
    <message>
        <source>&amp;Disconnect</source>
        <translation>断开连接(&amp;D)</translation>
    </message>
    <message>
        <source>End the session with the PC</source>
        <translation>结束与电脑的会话</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>查看(&amp;V)</translation>
    </message>
    <message>
        <source>Scale to &amp;fit</source>
        <translation>缩放以适应窗口(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Actual size</source>
        <translation>实际大小(&amp;A)</translation>
    </message>
    <message>
        <source>F&amp;ull screen</source>
        <translation>全屏(&amp;U)</translation>
    </message>
    <message>
        <source>&amp;Screen</source>
        <translation>屏幕(&amp;S)</translation>
    </message>
    <message>
        <source>Send &amp;keys</source>
        <translation>发送按键(&amp;K)</translation>
    </message>
    <message>
        <source>Ctrl+Alt+Del</source>
        <translation>Ctrl+Alt+Del</translation>
    </message>
    <message>
        <source>Super (Windows key)</source>
        <translation>Super（Windows 键）</translation>
    </message>
    <message>
        <source>Alt+Tab</source>
        <translation>Alt+Tab</translation>
    </message>
    <message>
        <source>Alt+F4</source>
        <translation>Alt+F4</translation>
    </message>
    <message>
        <source>Print Screen</source>
        <translation>Print Screen（截屏键）</translation>
    </message>
    <message>
        <source>Session</source>
        <translation>会话</translation>
    </message>
    <message>
        <source>Session tools</source>
        <translation>会话工具</translation>
    </message>
    <message>
        <source>Screen shown</source>
        <translation>显示的屏幕</translation>
    </message>
    <message>
        <source>Which of the PC's screens to show</source>
        <translation>选择要显示电脑的哪个屏幕</translation>
    </message>
    <message>
        <source>Send keys</source>
        <translation>发送按键</translation>
    </message>
    <message>
        <source>All screens</source>
        <translation>所有屏幕</translation>
    </message>
    <message>
        <source>Screen %1</source>
        <translation>屏幕 %1</translation>
    </message>
    <message>
        <source>%1 (%2×%3)</source>
        <translation>%1（%2×%3）</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 帧/秒</translation>
    </message>
    <message>
        <source>Latency: –</source>
        <translation>延迟：–</translation>
    </message>
    <message>
        <source>Latency: %1 ms</source>
        <translation>延迟：%1 毫秒</translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/秒</translation>
    </message>
    <message>
        <source>Send files to the PC</source>
        <translation>发送文件到电脑</translation>
    </message>
    <message>
        <source>Only files can be sent, not folders.</source>
        <translation>只能发送文件，不能发送文件夹。</translation>
    </message>
    <message>
        <source>More menus</source>
        <translation>更多菜单</translation>
    </message>
    <message>
        <source>More tools</source>
        <translation>更多工具</translation>
    </message>
    <message>
        <source>File &amp;transfers</source>
        <translation>文件传输(&amp;T)</translation>
    </message>
</context>
<context>
    <name>viewer::ui::TransfersPanel</name>
    <message>
        <source>File transfers</source>
        <translation>文件传输</translation>
    </message>
    <message>
        <source>Clear finished</source>
        <translation>清除已完成</translation>
    </message>
    <message>
        <source>Clear finished transfers</source>
        <translation>清除已完成的传输</translation>
    </message>
    <message>
        <source>Transfer of %1</source>
        <translation>%1 的传输</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>Progress of %1</source>
        <translation>%1 的进度</translation>
    </message>
    <message>
        <source>Waiting… (%1)</source>
        <translation>等待中…（%1）</translation>
    </message>
    <message>
        <source>State of %1</source>
        <translation>%1 的状态</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Cancel sending %1</source>
        <translation>取消发送 %1</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 / %2</translation>
    </message>
</context>
<context>
    <name>viewer::ui::ViewerApp</name>
    <message>
        <source>Cancelled.</source>
        <translation>已取消。</translation>
    </message>
    <message>
        <source>Disconnected.</source>
        <translation>已断开连接。</translation>
    </message>
</context>
</TS>
