-- Demo data of the application: the global database (accounts, entities) and
-- one entity database with two companies. Loaded by scripts/demo-setup.sh and
-- by the tests, which replace these tokens first:
--   @GLOBAL_DB@   global database name      @ENTITY_DB@  entity database name
--   @DEMO_FORM@   stored password form of account "demo"
--   @OTHER_FORM@  stored password form of account "other"
-- Every statement may run again (IF NOT EXISTS, INSERT IGNORE), ends with ";"
-- at the end of its line, and holds no ";" inside a value, so a loader may
-- split on those. Table names are lower case: the application writes
-- "[Projects]", which needs lower_case_table_names=1 on the server.
--
-- Fixed ids:
--   users                   usr00demo1 (account "demo")   usr0other1 (account "other")
--   entities                ent0000001 (database @ENTITY_DB@)
--   legal_entities          cmp0000001 (company 1)        cmp0000002 (company 2)
--   contacts_legal_entities cnt01demo1 demo user, company 1, rate rte01a0001
--                           cnt02othr1 other user, company 2, rate rte02a0001
--                           cnt01cust1, cnt01cust2 (company 1), cnt02cust1 (company 2): no login
--   projects                59l9jmde1r, prj01b0001, prj01c0001 (company 1)
--                           prj02a0001, prj02b0001 (company 2)
--   projects_tasks          tsk01a0001..tsk01a0003 (59l9jmde1r), tsk01b0001, tsk01b0002
--                           (prj01b0001), tsk01c0001 (prj01c0001), tsk02a0001, tsk02a0002
--                           (prj02a0001), tsk02b0001 (prj02b0001)
--   projects_rates          rte01a0001, rte01b0001 (company 1), rte02a0001 (company 2)
--   activities_history      act1000001..act1000060: the demo user in company 1, Start
--                             from 2026-01-05 08:00, two a day (08:00 and 13:00), all
--                             distinct; act1000060 is the newest
--                           act2000001..act2000005: the demo user's contact in company 2
--                             (rows a leak would show)
--                           act3000001..act3000008: the other user in company 2
--   files_inbox             fin1000001, fin1000002 (company 1), fin2000001 (company 2)

CREATE DATABASE IF NOT EXISTS @GLOBAL_DB@ CHARACTER SET utf8mb4;
CREATE DATABASE IF NOT EXISTS @ENTITY_DB@ CHARACTER SET utf8mb4;

-- The stored password form is compared byte for byte: a case-insensitive
-- collation would let a form differing only in letter case log in.
CREATE TABLE IF NOT EXISTS @GLOBAL_DB@.users (
  Id VARCHAR(10) NOT NULL PRIMARY KEY,
  User_Account VARCHAR(80) NOT NULL,
  Password VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  eMail VARCHAR(120) NULL,
  Name VARCHAR(80) NULL,
  UNIQUE KEY users_account (User_Account)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS @GLOBAL_DB@.entities (
  Id VARCHAR(10) NOT NULL PRIMARY KEY,
  Name VARCHAR(80) NOT NULL,
  Database_Connection VARCHAR(64) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS @ENTITY_DB@.legal_entities (
  Id VARCHAR(10) NOT NULL PRIMARY KEY,
  Name VARCHAR(80) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS @ENTITY_DB@.contacts_legal_entities (
  Id VARCHAR(10) NOT NULL PRIMARY KEY,
  Name VARCHAR(80) NOT NULL,
  Company VARCHAR(10) NOT NULL,
  Login_User_Id VARCHAR(10) NULL,
  Project_Rate_Id VARCHAR(10) NULL,
  KEY contacts_company (Company),
  KEY contacts_login (Login_User_Id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS @ENTITY_DB@.projects (
  Id VARCHAR(10) NOT NULL PRIMARY KEY,
  Description VARCHAR(80) NOT NULL,
  Notes TEXT NULL,
  Company VARCHAR(10) NOT NULL,
  KEY projects_company (Company)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS @ENTITY_DB@.projects_tasks (
  Id VARCHAR(10) NOT NULL PRIMARY KEY,
  Description VARCHAR(200) NOT NULL,
  Project_Id VARCHAR(10) NOT NULL,
  KEY tasks_project (Project_Id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS @ENTITY_DB@.projects_rates (
  Id VARCHAR(10) NOT NULL PRIMARY KEY,
  Description VARCHAR(80) NOT NULL,
  Company VARCHAR(10) NOT NULL,
  KEY rates_company (Company)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS @ENTITY_DB@.activities_history (
  Id VARCHAR(10) NOT NULL PRIMARY KEY,
  Subject VARCHAR(160) NOT NULL,
  Start DATETIME NULL,
  End DATETIME NULL,
  Project_Task_Id VARCHAR(10) NULL,
  User_Id VARCHAR(10) NULL,
  Hours DOUBLE NULL,
  Hours_Invoice DOUBLE NULL,
  Rate_Id VARCHAR(10) NULL,
  Notes TEXT NULL,
  Company VARCHAR(10) NOT NULL,
  Status INT NULL,
  KEY activities_company_user (Company, User_Id, Start)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS @ENTITY_DB@.files_inbox (
  Id VARCHAR(10) NOT NULL PRIMARY KEY,
  Company VARCHAR(10) NOT NULL,
  File_Name VARCHAR(255) NOT NULL,
  Received DATETIME NULL,
  KEY files_company (Company)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT IGNORE INTO @GLOBAL_DB@.users (Id, User_Account, Password, eMail, Name) VALUES
('usr00demo1','demo','@DEMO_FORM@','demo@example.invalid','Demo User'),
('usr0other1','other','@OTHER_FORM@','other@example.invalid','Other User');

INSERT IGNORE INTO @GLOBAL_DB@.entities (Id, Name, Database_Connection) VALUES
('ent0000001','Demo entity','@ENTITY_DB@');

INSERT IGNORE INTO @ENTITY_DB@.legal_entities (Id, Name) VALUES
('cmp0000001','First Company'),
('cmp0000002','Second Company');

INSERT IGNORE INTO @ENTITY_DB@.contacts_legal_entities (Id, Name, Company, Login_User_Id, Project_Rate_Id) VALUES
('cnt01demo1','Demo User','cmp0000001','usr00demo1','rte01a0001'),
('cnt01cust1','Ana Customer','cmp0000001',NULL,NULL),
('cnt01cust2','Bruno Supplier','cmp0000001',NULL,'rte01b0001'),
('cnt02othr1','Other User','cmp0000002','usr0other1','rte02a0001'),
('cnt02cust1','Carla Customer','cmp0000002',NULL,NULL);

INSERT IGNORE INTO @ENTITY_DB@.projects (Id, Description, Notes, Company) VALUES
('59l9jmde1r','Website relaunch','Main project of the demo','cmp0000001'),
('prj01b0001','Accounting migration',NULL,'cmp0000001'),
('prj01c0001','Support contract','Monthly hours','cmp0000001'),
('prj02a0001','Warehouse system',NULL,'cmp0000002'),
('prj02b0001','Internal training','Second company only','cmp0000002');

INSERT IGNORE INTO @ENTITY_DB@.projects_tasks (Id, Description, Project_Id) VALUES
('tsk01a0001','Analysis','59l9jmde1r'),
('tsk01a0002','Design','59l9jmde1r'),
('tsk01a0003','Build','59l9jmde1r'),
('tsk01b0001','Data export','prj01b0001'),
('tsk01b0002','Data import','prj01b0001'),
('tsk01c0001','Tickets','prj01c0001'),
('tsk02a0001','Requirements','prj02a0001'),
('tsk02a0002','Rollout','prj02a0001'),
('tsk02b0001','Sessions','prj02b0001');

INSERT IGNORE INTO @ENTITY_DB@.projects_rates (Id, Description, Company) VALUES
('rte01a0001','Standard rate','cmp0000001'),
('rte01b0001','Senior rate','cmp0000001'),
('rte02a0001','Flat rate','cmp0000002');

INSERT IGNORE INTO @ENTITY_DB@.activities_history (Id, Subject, Start, End, Project_Task_Id, User_Id, Hours, Hours_Invoice, Rate_Id, Notes, Company, Status) VALUES
('act1000001','Design review 1','2026-01-05 08:00:00','2026-01-05 10:00:00','tsk01a0001','cnt01demo1',2.0,2.0,'rte01b0001','Note 1','cmp0000001',1),
('act1000002','Client call 2','2026-01-05 13:00:00','2026-01-05 15:30:00','tsk01a0002','cnt01demo1',2.5,2.5,'rte01a0001','Note 2','cmp0000001',2),
('act1000003','Implementation 3','2026-01-06 08:00:00','2026-01-06 11:00:00','tsk01a0003','cnt01demo1',3.0,2.5,'rte01b0001','Note 3','cmp0000001',0),
('act1000004','Testing 4','2026-01-06 13:00:00','2026-01-06 16:30:00','tsk01b0001','cnt01demo1',3.5,3.5,'rte01a0001','Note 4','cmp0000001',1),
('act1000005','Deployment 5','2026-01-07 08:00:00','2026-01-07 12:00:00','tsk01b0002','cnt01demo1',4.0,4.0,'rte01b0001','Note 5','cmp0000001',2),
('act1000006','Documentation 6','2026-01-07 13:00:00','2026-01-07 14:30:00','tsk01c0001','cnt01demo1',1.5,1.0,'rte01a0001','Note 6','cmp0000001',0),
('act1000007','Design review 7','2026-01-08 08:00:00','2026-01-08 10:00:00','tsk01a0001','cnt01demo1',2.0,2.0,'rte01b0001','Note 7','cmp0000001',1),
('act1000008','Client call 8','2026-01-08 13:00:00','2026-01-08 15:30:00','tsk01a0002','cnt01demo1',2.5,2.5,'rte01a0001','Note 8','cmp0000001',2),
('act1000009','Implementation 9','2026-01-09 08:00:00','2026-01-09 11:00:00','tsk01a0003','cnt01demo1',3.0,2.5,'rte01b0001','Note 9','cmp0000001',0),
('act1000010','Testing 10','2026-01-09 13:00:00','2026-01-09 16:30:00','tsk01b0001','cnt01demo1',3.5,3.5,'rte01a0001',NULL,'cmp0000001',1),
('act1000011','Deployment 11','2026-01-10 08:00:00','2026-01-10 12:00:00','tsk01b0002','cnt01demo1',4.0,4.0,'rte01b0001','Note 11','cmp0000001',2),
('act1000012','Documentation 12','2026-01-10 13:00:00','2026-01-10 14:30:00','tsk01c0001','cnt01demo1',1.5,1.0,'rte01a0001','Note 12','cmp0000001',0),
('act1000013','Design review 13','2026-01-11 08:00:00','2026-01-11 10:00:00','tsk01a0001','cnt01demo1',2.0,2.0,'rte01b0001','Note 13','cmp0000001',1),
('act1000014','Client call 14','2026-01-11 13:00:00','2026-01-11 15:30:00','tsk01a0002','cnt01demo1',2.5,2.5,'rte01a0001','Note 14','cmp0000001',2),
('act1000015','Implementation 15','2026-01-12 08:00:00','2026-01-12 11:00:00','tsk01a0003','cnt01demo1',3.0,2.5,'rte01b0001','Note 15','cmp0000001',0),
('act1000016','Testing 16','2026-01-12 13:00:00','2026-01-12 16:30:00','tsk01b0001','cnt01demo1',3.5,3.5,'rte01a0001','Note 16','cmp0000001',1),
('act1000017','Deployment 17','2026-01-13 08:00:00','2026-01-13 12:00:00','tsk01b0002','cnt01demo1',4.0,4.0,'rte01b0001','Note 17','cmp0000001',2),
('act1000018','Documentation 18','2026-01-13 13:00:00','2026-01-13 14:30:00','tsk01c0001','cnt01demo1',1.5,1.0,'rte01a0001','Note 18','cmp0000001',0),
('act1000019','Design review 19','2026-01-14 08:00:00','2026-01-14 10:00:00','tsk01a0001','cnt01demo1',2.0,2.0,'rte01b0001','Note 19','cmp0000001',1),
('act1000020','Client call 20','2026-01-14 13:00:00','2026-01-14 15:30:00','tsk01a0002','cnt01demo1',2.5,2.5,'rte01a0001',NULL,'cmp0000001',2),
('act1000021','Implementation 21','2026-01-15 08:00:00','2026-01-15 11:00:00','tsk01a0003','cnt01demo1',3.0,2.5,'rte01b0001','Note 21','cmp0000001',0),
('act1000022','Testing 22','2026-01-15 13:00:00','2026-01-15 16:30:00','tsk01b0001','cnt01demo1',3.5,3.5,'rte01a0001','Note 22','cmp0000001',1),
('act1000023','Deployment 23','2026-01-16 08:00:00','2026-01-16 12:00:00','tsk01b0002','cnt01demo1',4.0,4.0,'rte01b0001','Note 23','cmp0000001',2),
('act1000024','Documentation 24','2026-01-16 13:00:00','2026-01-16 14:30:00','tsk01c0001','cnt01demo1',1.5,1.0,'rte01a0001','Note 24','cmp0000001',0),
('act1000025','Design review 25','2026-01-17 08:00:00','2026-01-17 10:00:00','tsk01a0001','cnt01demo1',2.0,2.0,'rte01b0001','Note 25','cmp0000001',1),
('act1000026','Client call 26','2026-01-17 13:00:00','2026-01-17 15:30:00','tsk01a0002','cnt01demo1',2.5,2.5,'rte01a0001','Note 26','cmp0000001',2),
('act1000027','Implementation 27','2026-01-18 08:00:00','2026-01-18 11:00:00','tsk01a0003','cnt01demo1',3.0,2.5,'rte01b0001','Note 27','cmp0000001',0),
('act1000028','Testing 28','2026-01-18 13:00:00','2026-01-18 16:30:00','tsk01b0001','cnt01demo1',3.5,3.5,'rte01a0001','Note 28','cmp0000001',1),
('act1000029','Deployment 29','2026-01-19 08:00:00','2026-01-19 12:00:00','tsk01b0002','cnt01demo1',4.0,4.0,'rte01b0001','Note 29','cmp0000001',2),
('act1000030','Documentation 30','2026-01-19 13:00:00','2026-01-19 14:30:00','tsk01c0001','cnt01demo1',1.5,1.0,'rte01a0001',NULL,'cmp0000001',0),
('act1000031','Design review 31','2026-01-20 08:00:00','2026-01-20 10:00:00','tsk01a0001','cnt01demo1',2.0,2.0,'rte01b0001','Note 31','cmp0000001',1),
('act1000032','Client call 32','2026-01-20 13:00:00','2026-01-20 15:30:00','tsk01a0002','cnt01demo1',2.5,2.5,'rte01a0001','Note 32','cmp0000001',2),
('act1000033','Implementation 33','2026-01-21 08:00:00','2026-01-21 11:00:00','tsk01a0003','cnt01demo1',3.0,2.5,'rte01b0001','Note 33','cmp0000001',0),
('act1000034','Testing 34','2026-01-21 13:00:00','2026-01-21 16:30:00','tsk01b0001','cnt01demo1',3.5,3.5,'rte01a0001','Note 34','cmp0000001',1),
('act1000035','Deployment 35','2026-01-22 08:00:00','2026-01-22 12:00:00','tsk01b0002','cnt01demo1',4.0,4.0,'rte01b0001','Note 35','cmp0000001',2),
('act1000036','Documentation 36','2026-01-22 13:00:00','2026-01-22 14:30:00','tsk01c0001','cnt01demo1',1.5,1.0,'rte01a0001','Note 36','cmp0000001',0),
('act1000037','Design review 37','2026-01-23 08:00:00','2026-01-23 10:00:00','tsk01a0001','cnt01demo1',2.0,2.0,'rte01b0001','Note 37','cmp0000001',1),
('act1000038','Client call 38','2026-01-23 13:00:00','2026-01-23 15:30:00','tsk01a0002','cnt01demo1',2.5,2.5,'rte01a0001','Note 38','cmp0000001',2),
('act1000039','Implementation 39','2026-01-24 08:00:00','2026-01-24 11:00:00','tsk01a0003','cnt01demo1',3.0,2.5,'rte01b0001','Note 39','cmp0000001',0),
('act1000040','Testing 40','2026-01-24 13:00:00','2026-01-24 16:30:00','tsk01b0001','cnt01demo1',3.5,3.5,'rte01a0001',NULL,'cmp0000001',1),
('act1000041','Deployment 41','2026-01-25 08:00:00','2026-01-25 12:00:00','tsk01b0002','cnt01demo1',4.0,4.0,'rte01b0001','Note 41','cmp0000001',2),
('act1000042','Documentation 42','2026-01-25 13:00:00','2026-01-25 14:30:00','tsk01c0001','cnt01demo1',1.5,1.0,'rte01a0001','Note 42','cmp0000001',0),
('act1000043','Design review 43','2026-01-26 08:00:00','2026-01-26 10:00:00','tsk01a0001','cnt01demo1',2.0,2.0,'rte01b0001','Note 43','cmp0000001',1),
('act1000044','Client call 44','2026-01-26 13:00:00','2026-01-26 15:30:00','tsk01a0002','cnt01demo1',2.5,2.5,'rte01a0001','Note 44','cmp0000001',2),
('act1000045','Implementation 45','2026-01-27 08:00:00','2026-01-27 11:00:00','tsk01a0003','cnt01demo1',3.0,2.5,'rte01b0001','Note 45','cmp0000001',0),
('act1000046','Testing 46','2026-01-27 13:00:00','2026-01-27 16:30:00','tsk01b0001','cnt01demo1',3.5,3.5,'rte01a0001','Note 46','cmp0000001',1),
('act1000047','Deployment 47','2026-01-28 08:00:00','2026-01-28 12:00:00','tsk01b0002','cnt01demo1',4.0,4.0,'rte01b0001','Note 47','cmp0000001',2),
('act1000048','Documentation 48','2026-01-28 13:00:00','2026-01-28 14:30:00','tsk01c0001','cnt01demo1',1.5,1.0,'rte01a0001','Note 48','cmp0000001',0),
('act1000049','Design review 49','2026-01-29 08:00:00','2026-01-29 10:00:00','tsk01a0001','cnt01demo1',2.0,2.0,'rte01b0001','Note 49','cmp0000001',1),
('act1000050','Client call 50','2026-01-29 13:00:00','2026-01-29 15:30:00','tsk01a0002','cnt01demo1',2.5,2.5,'rte01a0001',NULL,'cmp0000001',2),
('act1000051','Implementation 51','2026-01-30 08:00:00','2026-01-30 11:00:00','tsk01a0003','cnt01demo1',3.0,2.5,'rte01b0001','Note 51','cmp0000001',0),
('act1000052','Testing 52','2026-01-30 13:00:00','2026-01-30 16:30:00','tsk01b0001','cnt01demo1',3.5,3.5,'rte01a0001','Note 52','cmp0000001',1),
('act1000053','Deployment 53','2026-01-31 08:00:00','2026-01-31 12:00:00','tsk01b0002','cnt01demo1',4.0,4.0,'rte01b0001','Note 53','cmp0000001',2),
('act1000054','Documentation 54','2026-01-31 13:00:00','2026-01-31 14:30:00','tsk01c0001','cnt01demo1',1.5,1.0,'rte01a0001','Note 54','cmp0000001',0),
('act1000055','Design review 55','2026-02-01 08:00:00','2026-02-01 10:00:00','tsk01a0001','cnt01demo1',2.0,2.0,'rte01b0001','Note 55','cmp0000001',1),
('act1000056','Client call 56','2026-02-01 13:00:00','2026-02-01 15:30:00','tsk01a0002','cnt01demo1',2.5,2.5,'rte01a0001','Note 56','cmp0000001',2),
('act1000057','Implementation 57','2026-02-02 08:00:00','2026-02-02 11:00:00','tsk01a0003','cnt01demo1',3.0,2.5,'rte01b0001','Note 57','cmp0000001',0),
('act1000058','Testing 58','2026-02-02 13:00:00','2026-02-02 16:30:00','tsk01b0001','cnt01demo1',3.5,3.5,'rte01a0001','Note 58','cmp0000001',1),
('act1000059','Deployment 59','2026-02-03 08:00:00','2026-02-03 12:00:00','tsk01b0002','cnt01demo1',4.0,4.0,'rte01b0001','Note 59','cmp0000001',2),
('act1000060','Documentation 60','2026-02-03 13:00:00','2026-02-03 14:30:00','tsk01c0001','cnt01demo1',1.5,1.0,'rte01a0001',NULL,'cmp0000001',0);

INSERT IGNORE INTO @ENTITY_DB@.activities_history (Id, Subject, Start, End, Project_Task_Id, User_Id, Hours, Hours_Invoice, Rate_Id, Notes, Company, Status) VALUES
('act2000001','Demo in second company 1','2026-01-07 09:00:00','2026-01-07 10:00:00','tsk02a0001','cnt01demo1',1.0,1.0,'rte02a0001',NULL,'cmp0000002',0),
('act2000002','Demo in second company 2','2026-01-14 09:00:00','2026-01-14 11:00:00','tsk02a0002','cnt01demo1',2.0,2.0,'rte02a0001',NULL,'cmp0000002',1),
('act2000003','Demo in second company 3','2026-01-21 09:00:00','2026-01-21 12:00:00','tsk02b0001','cnt01demo1',3.0,2.0,'rte02a0001',NULL,'cmp0000002',0),
('act2000004','Demo in second company 4','2026-02-04 09:00:00','2026-02-04 10:30:00','tsk02a0001','cnt01demo1',1.5,1.5,'rte02a0001',NULL,'cmp0000002',2),
('act2000005','Demo in second company 5','2026-02-10 09:00:00','2026-02-10 10:00:00','tsk02b0001','cnt01demo1',1.0,0.5,'rte02a0001',NULL,'cmp0000002',0);

INSERT IGNORE INTO @ENTITY_DB@.activities_history (Id, Subject, Start, End, Project_Task_Id, User_Id, Hours, Hours_Invoice, Rate_Id, Notes, Company, Status) VALUES
('act3000001','Other work 1','2026-01-06 08:30:00','2026-01-06 10:30:00','tsk02a0001','cnt02othr1',2.0,2.0,'rte02a0001','Kick-off','cmp0000002',1),
('act3000002','Other work 2','2026-01-08 08:30:00','2026-01-08 09:30:00','tsk02a0002','cnt02othr1',1.0,1.0,'rte02a0001',NULL,'cmp0000002',0),
('act3000003','Other work 3','2026-01-12 14:00:00','2026-01-12 17:00:00','tsk02b0001','cnt02othr1',3.0,3.0,'rte02a0001',NULL,'cmp0000002',2),
('act3000004','Other work 4','2026-01-15 08:30:00','2026-01-15 12:30:00','tsk02a0001','cnt02othr1',4.0,3.5,'rte02a0001','Overtime','cmp0000002',1),
('act3000005','Other work 5','2026-01-19 08:30:00','2026-01-19 09:00:00','tsk02a0002','cnt02othr1',0.5,0.5,'rte02a0001',NULL,'cmp0000002',0),
('act3000006','Other work 6','2026-01-26 10:00:00','2026-01-26 12:00:00','tsk02b0001','cnt02othr1',2.0,2.0,'rte02a0001',NULL,'cmp0000002',0),
('act3000007','Other work 7','2026-02-02 10:00:00','2026-02-02 11:30:00','tsk02a0001','cnt02othr1',1.5,1.5,'rte02a0001',NULL,'cmp0000002',1),
('act3000008','Other work 8','2026-02-09 10:00:00','2026-02-09 13:00:00','tsk02a0002','cnt02othr1',3.0,2.5,'rte02a0001',NULL,'cmp0000002',0);

INSERT IGNORE INTO @ENTITY_DB@.files_inbox (Id, Company, File_Name, Received) VALUES
('fin1000001','cmp0000001','invoice-0001.pdf','2026-01-10 09:15:00'),
('fin1000002','cmp0000001','timesheet-january.xlsx','2026-02-01 18:00:00'),
('fin2000001','cmp0000002','contract.pdf','2026-01-09 12:00:00');
